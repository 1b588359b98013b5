/*
 * Holds the LSTM kernels' aligned buffers, the packing of a layer's gate weights into the kernels'
 * layout, and portable forms of a layer step, a sample, a block and the gate functions. Each
 * public entry takes the runtime's kernel set and hands over to a vector form when the build has
 * them (x86-64, GCC-compatible compiler, glibc vector math), and to the portable form otherwise. A
 * sample runs the layers in turn, each on the previous layer's hidden state and all sharing one
 * scratch buffer, then the dense head on the last hidden state.
 */
#include "model/lstm_kernels.h"
#include "model/dispatch.h"

#include <cmath>
#include <cstdint>

#include "model/activations.h"

#if defined(ZYL_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)
#define ZYL_LSTM_VECTOR_FORMS 1
#endif

namespace zyl
{
namespace lstm
{
namespace detail
{

// Allocates 16 spare zeroed floats and starts data_ at the first 64-byte boundary within them; the
// vector's data is float-aligned, so skip is at most 15. An address 40 bytes past a boundary needs
// 24 bytes, a skip of 6.
AlignedFloats::AlignedFloats(std::size_t size)
: storage_(size + 16, 0.0f)
, size_(size)
{
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  const std::size_t skip = ((64 - address % 64) % 64) / sizeof(float);
  data_ = storage_.data() + skip;
}

void pack_layer(const float* gate_weights, const float* gate_biases, int input_size, int hidden_size,
                float* packed_weights, float* packed_biases)
{
  // The source is column-major, with column j of the 4H x (I + H) matrix starting at j x 4H. Each
  // packed column holds 4hp entries, with gate g's unit u at g x hp + u. The entries of units H to
  // hp - 1 are not written here and keep the buffers' zeros.
  const long H = hidden_size;
  const long hp = padded_hidden_size(hidden_size);
  const long rows = 4 * H;
  const long packed_rows = 4 * hp;
  const long columns = input_size + H;
  for (long gate = 0; gate < 4; ++gate)
    for (long u = 0; u < H; ++u)
    {
      const long from = gate * H + u;
      const long to = gate * hp + u;
      for (long j = 0; j < columns; ++j)
        packed_weights[j * packed_rows + to] = gate_weights[j * rows + from];
      packed_biases[to] = gate_biases[from];
    }
}

namespace portable
{
namespace
{
float sigmoid_exact(float x)
{
  return 1.0f / (static_cast<float>(std::exp(-static_cast<double>(x))) + 1.0f);
}

float tanh_exact(float x)
{
  return static_cast<float>(std::tanh(static_cast<double>(x)));
}

float tanh_fast(float x)
{
  activations::ActivationFastTanh fast;
  fast.apply(&x, 1);
  return x;
}

float sigmoid_fast(float x)
{
  // Uses sigmoid(x) = (tanh(x / 2) + 1) / 2, so the fast tanh serves both functions.
  return 0.5f * (tanh_fast(0.5f * x) + 1.0f);
}

// The head of one output row: eight running sums (element j into sum j mod 8),
// folded as the vector forms fold their lanes.
float head_row(const float* weights, const float* hidden, int hp, float bias)
{
  // With hp 16, lanes[3] sums elements 3 and 11; the padded weights and hidden entries are zero
  // and add nothing.
  float lanes[8] = {};
  for (int j = 0; j < hp; ++j)
    lanes[j % 8] = lanes[j % 8] + weights[j] * hidden[j];
  float pairs[4];
  for (int l = 0; l < 4; ++l)
    pairs[l] = lanes[l] + lanes[l + 4];
  return ((pairs[0] + pairs[2]) + (pairs[1] + pairs[3])) + bias;
}
} // namespace

void layer_step(const LstmLayer& layer, const float* x, float* scratch, bool fast_tanh)
{
  const int I = layer.input_size;
  const int H = layer.hidden_size;
  const int hp = layer.hidden_padded;
  const long rows = 4L * hp;
  float* gates = scratch;
  // Each packed column is rows floats long, so w[j x rows] is row r of column j; the input terms
  // are summed in order and the hidden terms in four partial sums.
  for (long r = 0; r < rows; ++r)
  {
    const float* w = layer.weights + r;
    float inputs = 0.0f;
    for (int j = 0; j < I; ++j)
      inputs = inputs + w[j * rows] * x[j];
    const float* wh = w + I * rows;
    float sums[4] = {};
    for (int j = 0; j < H; ++j)
      sums[j % 4] = sums[j % 4] + wh[j * rows] * layer.hidden[j];
    gates[r] = (inputs + ((sums[0] + sums[1]) + (sums[2] + sums[3]))) + layer.biases[r];
  }
  // The padded entries stay zero by themselves (sigmoid(0) x 0 + sigmoid(0) x
  // tanh(0)); they are skipped here.
  for (int u = 0; u < H; ++u)
  {
    // Every gate was computed from the old hidden state above, so cell and hidden can be
    // overwritten in place; each cell value is updated before the hidden value that uses it.
    const float i = fast_tanh ? sigmoid_fast(gates[u]) : sigmoid_exact(gates[u]);
    const float f = fast_tanh ? sigmoid_fast(gates[hp + u]) : sigmoid_exact(gates[hp + u]);
    const float g = fast_tanh ? tanh_fast(gates[2 * hp + u]) : tanh_exact(gates[2 * hp + u]);
    layer.cell[u] = f * layer.cell[u] + i * g;
  }
  for (int u = 0; u < H; ++u)
  {
    const float o = fast_tanh ? sigmoid_fast(gates[3 * hp + u]) : sigmoid_exact(gates[3 * hp + u]);
    layer.hidden[u] = o * (fast_tanh ? tanh_fast(layer.cell[u]) : tanh_exact(layer.cell[u]));
  }
}

void process_sample(const LstmModel& model, bool fast_tanh)
{
  const float* x = model.input;
  // Layer 0 reads model.input, and each later layer reads the hidden state just written by the
  // layer before it; the scratch is reused from layer to layer.
  for (int l = 0; l < model.num_layers; ++l)
  {
    layer_step(model.layers[l], x, model.scratch, fast_tanh);
    x = model.layers[l].hidden;
  }
  for (int k = 0; k < model.out_channels; ++k)
    model.output[k] = head_row(model.head_weights + static_cast<long>(k) * model.head_padded, x, model.head_padded,
                               model.head_biases[k]);
}

void process_block(const LstmModel& model, double** input, double** output, int num_frames, bool fast_tanh)
{
  for (int t = 0; t < num_frames; ++t)
  {
    // Only the first in_channels input entries are written; the rest keep their values.
    for (int c = 0; c < model.in_channels; ++c)
      model.input[c] = static_cast<float>(input[c][t]);
    process_sample(model, fast_tanh);
    for (int k = 0; k < model.out_channels; ++k)
      output[k][t] = static_cast<double>(model.output[k]);
  }
}

void gate_functions(const float* x, float* sigmoid, float* tanh, int count, bool fast_tanh)
{
  for (int i = 0; i < count; ++i)
  {
    sigmoid[i] = fast_tanh ? sigmoid_fast(x[i]) : sigmoid_exact(x[i]);
    tanh[i] = fast_tanh ? tanh_fast(x[i]) : tanh_exact(x[i]);
  }
}
} // namespace portable

// The vector forms need x86-64 (SSE2 for the baseline, the CPU's wider
// instructions for the others) and glibc's vector math; the portable form
// runs everywhere else.
#ifdef ZYL_LSTM_VECTOR_FORMS
#define ZYL_LSTM_DISPATCH(function, ...)                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    if (set == dispatch::KernelSet::Avx512)                                                                            \
      return avx512::function(__VA_ARGS__);                                                                            \
    if (set == dispatch::KernelSet::Avx2)                                                                              \
      return avx2::function(__VA_ARGS__);                                                                              \
    return sse2::function(__VA_ARGS__);                                                                                \
  } while (false)
#else
// The cast keeps set used when only the portable form is built.
#define ZYL_LSTM_DISPATCH(function, ...)                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    static_cast<void>(set);                                                                                            \
    return portable::function(__VA_ARGS__);                                                                            \
  } while (false)
#endif

void layer_step(dispatch::KernelSet set, bool fast_tanh, const LstmLayer& layer, const float* x, float* scratch)
{
  ZYL_LSTM_DISPATCH(layer_step, layer, x, scratch, fast_tanh);
}

void process_sample(dispatch::KernelSet set, bool fast_tanh, const LstmModel& model)
{
  ZYL_LSTM_DISPATCH(process_sample, model, fast_tanh);
}

void process_block(dispatch::KernelSet set, bool fast_tanh, const LstmModel& model, double** input, double** output,
                   int num_frames)
{
  ZYL_LSTM_DISPATCH(process_block, model, input, output, num_frames, fast_tanh);
}

void gate_functions(dispatch::KernelSet set, bool fast_tanh, const float* x, float* sigmoid, float* tanh, int count)
{
  ZYL_LSTM_DISPATCH(gate_functions, x, sigmoid, tanh, count, fast_tanh);
}

#undef ZYL_LSTM_DISPATCH

} // namespace detail
} // namespace lstm
} // namespace zyl
