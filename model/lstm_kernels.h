#pragma once
// The LSTM's per-sample work on packed weights: the gate product and the gate
// functions, in a portable form and AVX2 and AVX-512 forms chosen at run time.
//
// Packed layout, for a layer of input size I and hidden size H, with Hp = H
// rounded up to a multiple of 8: the gate rows are four blocks of Hp rows
// (i, f, g, o), the rows past H in each block zero; the weights are stored
// column by column, 4Hp floats per column, the I input columns first, then
// the H hidden columns. The hidden and cell states have Hp entries, those past
// H always zero. The head has Hp weights per output row.
//
// Every form computes each gate row in the same order: the input columns in
// turn, the hidden columns as four running sums (column j into sum j mod 4),
// then (inputs + ((sum0 + sum1) + (sum2 + sum3))) + bias. The AVX2 and AVX-512
// forms fuse each multiply-add and agree bit for bit; the SSE2 form (the
// baseline kernel set) and the portable form (other CPUs) round the product
// first and agree bit for bit. The gate functions are the exact ones: sigmoid(x) =
// 1 / (float(exp(-double(x))) + 1), tanh(x) = float(tanh(double(x))); the
// vector forms take exp from glibc's vector exp and tanh from its vector expm1,
// both within 4 ulp of the scalar double functions before the rounding to float.
//
// Threading: the functions write only the buffers they are given; they
// allocate nothing and may run on the audio thread.

#include <cstddef>
#include <vector>

#include "model/dispatch.h"
#include "model/util.h"

namespace zyl
{
namespace lstm
{
namespace detail
{

// A float buffer whose data starts on a 64-byte boundary, zero-filled. Movable
// (the data stays where it is), not copyable.
class AlignedFloats
{
public:
  AlignedFloats() = default;
  explicit AlignedFloats(std::size_t size);
  AlignedFloats(AlignedFloats&&) = default;
  AlignedFloats& operator=(AlignedFloats&&) = default;
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  std::vector<float> storage_;
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

inline int padded_hidden_size(int hidden_size)
{
  return (hidden_size + 7) / 8 * 8;
}

struct LstmLayer
{
  int input_size = 0;
  int hidden_size = 0;
  int hidden_padded = 0;
  const float* weights = nullptr; // (I + H) columns of 4Hp floats
  const float* biases = nullptr;  // 4Hp
  float* hidden = nullptr;        // Hp
  float* cell = nullptr;          // Hp
};

struct LstmModel
{
  int in_channels = 0;
  int out_channels = 0;
  int num_layers = 0; // at least 1: the model passes its input through itself without layers
  const LstmLayer* layers = nullptr;
  int head_padded = 0;                 // Hp of the last layer
  const float* head_weights = nullptr; // out_channels rows of Hp floats
  const float* head_biases = nullptr;  // out_channels
  float* input = nullptr;              // the first layer's input size, entries past in_channels zero
  float* output = nullptr;             // out_channels
  float* scratch = nullptr;            // scratch_floats(largest Hp)
};

// Scratch floats one step needs for a layer of padded hidden size hp.
inline std::size_t scratch_floats(int hp)
{
  return 8 * static_cast<std::size_t>(hp);
}

// Packs gate weights (4H x (I + H), rows i, f, g, o) and biases (4H) into the
// layout above.
void pack_layer(const float* gate_weights, const float* gate_biases, int input_size, int hidden_size,
                float* packed_weights, float* packed_biases);

// With fast_tanh the functions below use the rational fast tanh (and the
// sigmoid built from it, 0.5 x (fast tanh(0.5 x) + 1)) in place of the exact
// gate functions; every form computes them with the same bits.

// One step of a layer on the first I entries of x.
void layer_step(dispatch::KernelSet set, bool fast_tanh, const LstmLayer& layer, const float* x, float* scratch);

// One sample from model.input through every layer and the head into model.output.
void process_sample(dispatch::KernelSet set, bool fast_tanh, const LstmModel& model);

// num_frames samples, each as process_sample, input[c][t] narrowed to float
// into model.input and output[k][t] widened from model.output.
void process_block(dispatch::KernelSet set, bool fast_tanh, const LstmModel& model, double** input, double** output,
                   int num_frames);

// The gate functions of a kernel set over count values (any count), for
// comparing the vector forms with the scalar ones.
void gate_functions(dispatch::KernelSet set, bool fast_tanh, const float* x, float* sigmoid, float* tanh, int count);

// The forms themselves. The vector ones (SSE2, AVX2, AVX-512) are built on
// x86-64 with glibc's vector math library only (the dispatch above falls back
// to the portable form elsewhere) and must only be called where the CPU has
// their instructions.
namespace portable
{
void layer_step(const LstmLayer& layer, const float* x, float* scratch, bool fast_tanh);
void process_sample(const LstmModel& model, bool fast_tanh);
void process_block(const LstmModel& model, double** input, double** output, int num_frames, bool fast_tanh);
void gate_functions(const float* x, float* sigmoid, float* tanh, int count, bool fast_tanh);
} // namespace portable

namespace sse2
{
void layer_step(const LstmLayer& layer, const float* x, float* scratch, bool fast_tanh);
void process_sample(const LstmModel& model, bool fast_tanh);
void process_block(const LstmModel& model, double** input, double** output, int num_frames, bool fast_tanh);
void gate_functions(const float* x, float* sigmoid, float* tanh, int count, bool fast_tanh);
} // namespace sse2
namespace avx2
{
void layer_step(const LstmLayer& layer, const float* x, float* scratch, bool fast_tanh);
void process_sample(const LstmModel& model, bool fast_tanh);
void process_block(const LstmModel& model, double** input, double** output, int num_frames, bool fast_tanh);
void gate_functions(const float* x, float* sigmoid, float* tanh, int count, bool fast_tanh);
} // namespace avx2
namespace avx512
{
void layer_step(const LstmLayer& layer, const float* x, float* scratch, bool fast_tanh);
void process_sample(const LstmModel& model, bool fast_tanh);
void process_block(const LstmModel& model, double** input, double** output, int num_frames, bool fast_tanh);
void gate_functions(const float* x, float* sigmoid, float* tanh, int count, bool fast_tanh);
} // namespace avx512

} // namespace detail
} // namespace lstm
} // namespace zyl
