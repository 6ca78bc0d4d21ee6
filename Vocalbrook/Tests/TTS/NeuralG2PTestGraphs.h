#pragma once

// Tiny graphs honouring the neural grapheme-to-phoneme models' contracts, for the tests and
// bench_g2p. Both encoders take their ids as int64 graphs while the descriptions declare int32,
// as the contracts do.
namespace vocalbrook::testing::g2pgraphs {

inline constexpr const char* kG2PEncoderGraph = R"(
g2p_encoder (int64[1,N] input_ids) => (float[1,N] encoder_hidden_states) {
    encoder_hidden_states = Cast <to = 1> (input_ids)
}
)";
inline constexpr const char* kG2PEncoderDescription = R"({
  "inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]}],
  "outputs": [{"name": "encoder_hidden_states"}]})";
inline constexpr const char* kG2PDecoderDescription = R"({
  "inputs": [{"name": "decoder_input_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "encoder_hidden_states", "shape": [1, -1]},
             {"name": "position_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "causal_mask", "shape": [1, -1, -1]}],
  "outputs": [{"name": "logits"}]})";

// The next id mixes every input: the last id, its position, the encoder's sum and the mask's sum.
inline constexpr const char* kG2PMixingDecoderGraph = R"(
g2p_decoder (int64[1,L] decoder_input_ids, float[1,N] encoder_hidden_states, int64[1,L] position_ids,
             float[1,L,L] causal_mask) => (float[1,L,40] logits)
<int64[1] c7 = {7}, int64[1] c13 = {13}, int64[1] c5 = {5}, int64[1] c3 = {3}, int64[1] tenK = {10000},
 int64[1] big = {1000000}, int64[1] depth = {40}, float[2] onOff = {0.0, 1.0}>
{
    enc = ReduceSum <keepdims = 0> (encoder_hidden_states)
    encI = Cast <to = 7> (enc)
    mask = ReduceSum <keepdims = 0> (causal_mask)
    maskI = Cast <to = 7> (mask)
    maskQ = Div (maskI, tenK)
    a = Mul (decoder_input_ids, c7)
    b = Mul (position_ids, c13)
    e5 = Mul (encI, c5)
    m3 = Mul (maskQ, c3)
    s1 = Add (a, b)
    s2 = Add (s1, e5)
    s3 = Add (s2, m3)
    s4 = Add (s3, big)
    v = Mod (s4, depth)
    logits = OneHot <axis = -1> (v, depth, onOff)
}
)";

inline constexpr const char* kMultilingualEncoderGraph = R"(
ml_encoder (int64[1,N] input_ids, int64[1,N] attention_mask) => (float[1,N] last_hidden_state) {
    product = Mul (input_ids, attention_mask)
    last_hidden_state = Cast <to = 1> (product)
}
)";
inline constexpr const char* kMultilingualEncoderDescription = R"({
  "inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]}],
  "outputs": [{"name": "last_hidden_state"}]})";
inline constexpr const char* kMultilingualDecoderDescription = R"({
  "inputs": [{"name": "decoder_input_ids", "dataType": "int32", "shape": [1, -1]},
             {"name": "encoder_hidden_states", "shape": [1, -1]},
             {"name": "encoder_attention_mask", "dataType": "int32", "shape": [1, -1]}],
  "outputs": [{"name": "logits"}]})";
inline constexpr const char* kMultilingualDecoderSignature =
    "int64[1,L] decoder_input_ids, float[1,N] encoder_hidden_states, int64[1,N] encoder_attention_mask";

// Letters a–z chosen from the last id and the encoder's inputs; the end id when the mix gives 26.
inline constexpr const char* kMultilingualMixingDecoderGraph = R"(
ml_decoder (int64[1,L] decoder_input_ids, float[1,N] encoder_hidden_states, int64[1,N] encoder_attention_mask)
    => (float[1,L,300] logits)
<int64[1] c7 = {7}, int64[1] c5 = {5}, int64[1] c11 = {11}, int64[1] big = {1000000}, int64[1] m27 = {27},
 int64[1] c26 = {26}, int64[1] c100 = {100}, int64[1] one = {1}, int64[1] depth = {300}, float[2] onOff = {0.0, 1.0}>
{
    enc = ReduceSum <keepdims = 0> (encoder_hidden_states)
    encI = Cast <to = 7> (enc)
    maskSum = ReduceSum <keepdims = 0> (encoder_attention_mask)
    a = Mul (decoder_input_ids, c7)
    e5 = Mul (encI, c5)
    m11 = Mul (maskSum, c11)
    s1 = Add (a, e5)
    s2 = Add (s1, m11)
    s3 = Add (s2, big)
    v = Mod (s3, m27)
    isEnd = Equal (v, c26)
    letter = Add (v, c100)
    chosen = Where (isEnd, one, letter)
    logits = OneHot <axis = -1> (chosen, depth, onOff)
}
)";

}  // namespace vocalbrook::testing::g2pgraphs
