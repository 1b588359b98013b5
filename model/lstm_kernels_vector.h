// The body of the LSTM's vector forms, included once by each instruction-set
// file (lstm_kernels_sse2.cpp, lstm_kernels_avx2.cpp, lstm_kernels_avx512.cpp)
// inside its namespace (sse2, avx2 or avx512). The includer defines first, in
// an anonymous namespace:
//   ZYL_LSTM_TARGET  the target attribute of every function here;
//   WideOps          the product's vector type W (kWidth floats) with zero,
//                    load, set1, broadcast4 (four floats, each into a whole
//                    vector), fmadd, add and store, and kPanel, the vectors
//                    of rows one panel of the product holds;
//   Lanes            the gate functions' vector type V (kCount floats, 4 or
//                    8) with load, store, add, mul, div, set1, magnitude (the
//                    sign cleared), madd (the head's multiply-add) and the
//                    exact gate functions sigmoid and tanh.
// The helpers have internal linkage, so the copies never meet; the entry
// points at the end are the form's functions of lstm_kernels.h.
//
// Each gate row is summed in the order lstm_kernels.h describes, whatever the
// panel width, so that the forms with the same multiply-add (fused or not)
// give the same bits.

namespace
{

using V = Lanes::V;
constexpr int kLanes = Lanes::kCount;

// The exact gate functions of the includer.
struct ExactGates
{
  ZYL_LSTM_TARGET static V sigmoid(V v) { return Lanes::sigmoid(v); }
  ZYL_LSTM_TARGET static V tanh(V v) { return Lanes::tanh(v); }
};

// The rational fast tanh of the activations and the sigmoid built from it, in
// the scalar form's grouping with separate multiplies and adds: the same bits
// as the portable form.
struct FastGates
{
  ZYL_LSTM_TARGET static V tanh(V v)
  {
    const V a = Lanes::magnitude(v);
    const V q = Lanes::mul(v, v);
    const V c0 = Lanes::set1(0.82122666f);
    const V c1 = Lanes::set1(0.89322984f);
    const V c2 = Lanes::set1(2.4555075f);
    const V c3 = Lanes::set1(0.8146427f);
    const V c4 = Lanes::set1(2.4450665f);
    const V numerator = Lanes::mul(
      Lanes::add(Lanes::mul(Lanes::add(Lanes::mul(c0, a), c1), q), Lanes::add(Lanes::mul(c2, a), c2)), v);
    const V spread = Lanes::magnitude(Lanes::add(Lanes::mul(Lanes::mul(c3, v), a), v));
    const V denominator = Lanes::add(Lanes::mul(spread, Lanes::add(q, c4)), c4);
    return Lanes::div(numerator, denominator);
  }
  ZYL_LSTM_TARGET static V sigmoid(V v)
  {
    const V half = Lanes::set1(0.5f);
    return Lanes::mul(half, Lanes::add(tanh(Lanes::mul(half, v)), Lanes::set1(1.0f)));
  }
};

template <int NR>
ZYL_LSTM_TARGET inline void gate_panel(const LstmLayer& layer, const float* x, long r0, float* gates)
{
  using W = WideOps::W;
  constexpr int kWidth = WideOps::kWidth;
  const long rows = 4L * layer.hidden_padded;
  const float* w = layer.weights + r0;
  W inputs[NR], s0[NR], s1[NR], s2[NR], s3[NR];
  for (int b = 0; b < NR; ++b)
    inputs[b] = s0[b] = s1[b] = s2[b] = s3[b] = WideOps::zero();

  for (int j = 0; j < layer.input_size; ++j, w += rows)
  {
    const W v = WideOps::set1(x[j]);
    for (int b = 0; b < NR; ++b)
      inputs[b] = WideOps::fmadd(WideOps::load(w + kWidth * b), v, inputs[b]);
  }

  const float* h = layer.hidden;
  const int H = layer.hidden_size;
  int j = 0;
  for (; j + 4 <= H; j += 4, w += 4 * rows)
  {
    W v[4];
    WideOps::broadcast4(h + j, v);
    for (int b = 0; b < NR; ++b)
    {
      s0[b] = WideOps::fmadd(WideOps::load(w + kWidth * b), v[0], s0[b]);
      s1[b] = WideOps::fmadd(WideOps::load(w + rows + kWidth * b), v[1], s1[b]);
      s2[b] = WideOps::fmadd(WideOps::load(w + 2 * rows + kWidth * b), v[2], s2[b]);
      s3[b] = WideOps::fmadd(WideOps::load(w + 3 * rows + kWidth * b), v[3], s3[b]);
    }
  }
  const int rest = H - j;
  if (rest > 0)
  {
    const W v = WideOps::set1(h[j]);
    for (int b = 0; b < NR; ++b)
      s0[b] = WideOps::fmadd(WideOps::load(w + kWidth * b), v, s0[b]);
  }
  if (rest > 1)
  {
    const W v = WideOps::set1(h[j + 1]);
    for (int b = 0; b < NR; ++b)
      s1[b] = WideOps::fmadd(WideOps::load(w + rows + kWidth * b), v, s1[b]);
  }
  if (rest > 2)
  {
    const W v = WideOps::set1(h[j + 2]);
    for (int b = 0; b < NR; ++b)
      s2[b] = WideOps::fmadd(WideOps::load(w + 2 * rows + kWidth * b), v, s2[b]);
  }

  for (int b = 0; b < NR; ++b)
  {
    const W hidden = WideOps::add(WideOps::add(s0[b], s1[b]), WideOps::add(s2[b], s3[b]));
    const W sum = WideOps::add(WideOps::add(inputs[b], hidden), WideOps::load(layer.biases + r0 + kWidth * b));
    WideOps::store(gates + r0 + kWidth * b, sum);
  }
}

template <class Gates>
ZYL_LSTM_TARGET inline void step(const LstmLayer& layer, const float* x, float* scratch)
{
  constexpr long kPanelRows = static_cast<long>(WideOps::kWidth) * WideOps::kPanel;
  const int hp = layer.hidden_padded;
  const long rows = 4L * hp;
  float* gates = scratch;
  long r = 0;
  for (; r + kPanelRows <= rows; r += kPanelRows)
    gate_panel<WideOps::kPanel>(layer, x, r, gates);
  // rows is a multiple of 32, and so of any smaller panel.
  for (; r < rows; r += WideOps::kWidth)
    gate_panel<1>(layer, x, r, gates);

  // The cell states first, from the gates that feed them; the output gate's
  // sigmoid then overlaps with the tanh of the new cell state. hp is a
  // multiple of 8, and so of the lanes.
  for (int u = 0; u < hp; u += kLanes)
  {
    const V g = Gates::tanh(Lanes::load(gates + 2 * hp + u));
    const V i = Gates::sigmoid(Lanes::load(gates + u));
    const V f = Gates::sigmoid(Lanes::load(gates + hp + u));
    const V c = Lanes::add(Lanes::mul(f, Lanes::load(layer.cell + u)), Lanes::mul(i, g));
    Lanes::store(layer.cell + u, c);
  }
  for (int u = 0; u < hp; u += kLanes)
  {
    const V tc = Gates::tanh(Lanes::load(layer.cell + u));
    const V o = Gates::sigmoid(Lanes::load(gates + 3 * hp + u));
    Lanes::store(layer.hidden + u, Lanes::mul(o, tc));
  }
}

// Eight running sums (element j into sum j mod 8) folded as (l + l+4), then
// (0 + 2) + (1 + 3), then the bias.
ZYL_LSTM_TARGET inline float head_row(const float* weights, const float* hidden, int hp, float bias)
{
  constexpr int kVectors = 8 / kLanes;
  V acc[kVectors];
  for (int k = 0; k < kVectors; ++k)
    acc[k] = Lanes::set1(0.0f);
  for (int j = 0; j < hp; j += 8)
    for (int k = 0; k < kVectors; ++k)
      acc[k] = Lanes::madd(Lanes::load(weights + j + kLanes * k), Lanes::load(hidden + j + kLanes * k), acc[k]);
  float sums[8];
  for (int k = 0; k < kVectors; ++k)
    Lanes::store(sums + kLanes * k, acc[k]);
  const float pairs[4] = {sums[0] + sums[4], sums[1] + sums[5], sums[2] + sums[6], sums[3] + sums[7]};
  return ((pairs[0] + pairs[2]) + (pairs[1] + pairs[3])) + bias;
}

template <class Gates>
ZYL_LSTM_TARGET inline void run_sample(const LstmModel& model)
{
  const float* x = model.input;
  for (int l = 0; l < model.num_layers; ++l)
  {
    step<Gates>(model.layers[l], x, model.scratch);
    x = model.layers[l].hidden;
  }
  for (int k = 0; k < model.out_channels; ++k)
    model.output[k] = head_row(model.head_weights + static_cast<long>(k) * model.head_padded, x, model.head_padded,
                               model.head_biases[k]);
}

template <class Gates>
ZYL_LSTM_TARGET inline void run_block(const LstmModel& model, double** input, double** output, int num_frames)
{
  for (int t = 0; t < num_frames; ++t)
  {
    for (int c = 0; c < model.in_channels; ++c)
      model.input[c] = static_cast<float>(input[c][t]);
    run_sample<Gates>(model);
    for (int k = 0; k < model.out_channels; ++k)
      output[k][t] = static_cast<double>(model.output[k]);
  }
}

template <class Gates>
ZYL_LSTM_TARGET inline void run_gate_functions(const float* x, float* sigmoid, float* tanh, int count)
{
  for (int i = 0; i < count; i += kLanes)
  {
    const int n = count - i < kLanes ? count - i : kLanes;
    float lane[kLanes] = {};
    for (int k = 0; k < n; ++k)
      lane[k] = x[i + k];
    float s[kLanes];
    float t[kLanes];
    Lanes::store(s, Gates::sigmoid(Lanes::load(lane)));
    Lanes::store(t, Gates::tanh(Lanes::load(lane)));
    for (int k = 0; k < n; ++k)
    {
      sigmoid[i + k] = s[k];
      tanh[i + k] = t[k];
    }
  }
}

} // namespace

void layer_step(const LstmLayer& layer, const float* x, float* scratch, bool fast_tanh)
{
  fast_tanh ? step<FastGates>(layer, x, scratch) : step<ExactGates>(layer, x, scratch);
}

void process_sample(const LstmModel& model, bool fast_tanh)
{
  fast_tanh ? run_sample<FastGates>(model) : run_sample<ExactGates>(model);
}

void process_block(const LstmModel& model, double** input, double** output, int num_frames, bool fast_tanh)
{
  fast_tanh ? run_block<FastGates>(model, input, output, num_frames)
            : run_block<ExactGates>(model, input, output, num_frames);
}

void gate_functions(const float* x, float* sigmoid, float* tanh, int count, bool fast_tanh)
{
  fast_tanh ? run_gate_functions<FastGates>(x, sigmoid, tanh, count)
            : run_gate_functions<ExactGates>(x, sigmoid, tanh, count);
}
