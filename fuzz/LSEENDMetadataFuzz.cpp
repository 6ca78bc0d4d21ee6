// The streaming diarizer's model description, as a hub or a damaged cache hands it over.
#include "FuzzSupport.h"

#include "Vocalbrook/Diarizer/LS-EEND/LSEENDTypes.h"

fuzz::Seeds fuzz::seeds()
{
    return {
        {"complete", R"({"chunk_size":8,"frame_duration_seconds":0.1,"max_speakers":4,"sample_rate":8000,"max_nspks":6,)"
                     R"("hop_length":80,"win_length":200,"n_mels":23,"context_size":7,"subsampling":10,"conv_delay":8,)"
                     R"("n_units":256,"n_heads":4,"enc_n_layers":4,"dec_n_layers":2,"conv_kernel_size":15})"},
        {"missing", R"({"chunkSize":8})"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)vocalbrook::LSEENDMetadata::decode(fuzz::text(data, size));
    return 0;
}
