#pragma once

#include <cstddef>
#include <memory>

struct fftwf_plan_s;

namespace vocalbrook {

// A forward real DFT of n points in single precision, planned once through FFTW and unscaled:
// X[k] = Σ x[j]·e^(−2πikj/n) for bins 0 … n/2, each stored as {real, imaginary}. The plan is made
// on buffers of its own and runs on the caller's, so one plan serves several threads at once.
class RealFFTPlan {
public:
    struct FreeBuffer {
        void operator()(void* memory) const noexcept;
    };
    using Samples = std::unique_ptr<float[], FreeBuffer>;
    using Bins = std::unique_ptr<float[][2], FreeBuffer>;

    // Buffers with the alignment the plan was made for (at least one element); null when memory
    // runs out.
    static Samples samples(std::size_t count);
    static Bins bins(std::size_t count);

    // None when FFTW cannot plan n points.
    static std::unique_ptr<const RealFFTPlan> make(int n);
    struct Made;  // only make() builds one
    RealFFTPlan(Made, int n, fftwf_plan_s* plan) noexcept;
    RealFFTPlan(const RealFFTPlan&) = delete;
    RealFFTPlan& operator=(const RealFFTPlan&) = delete;
    ~RealFFTPlan();

    int length() const noexcept { return m_length; }
    // `input` holds n samples and `output` n/2 + 1 bins, both from samples() and bins().
    void execute(float* input, float (*output)[2]) const;

private:
    int m_length = 0;
    fftwf_plan_s* m_plan = nullptr;
};

}  // namespace vocalbrook
