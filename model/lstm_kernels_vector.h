// The body of the LSTM's vector forms, included once by each instruction-set
// file (lstm_kernels_avx2.cpp, lstm_kernels_avx512.cpp) inside its namespace
// (avx2 or avx512). The includer defines first, in an anonymous namespace:
//   ZYL_LSTM_TARGET  the target attribute of every function here;
//   WideOps          the product's vector type W (kWidth floats) with zero,
//                    load, set1, fmadd, add and store, and kPanel, the
//                    vectors of rows one panel of the product holds;
//   sigmoid8, tanh8  the exact gate functions on eight floats (__m256).
// The helpers have internal linkage, so the two copies never meet; the entry
// points at the end are the form's functions of lstm_kernels.h.
//
// Each gate row is summed in the order lstm_kernels.h describes, whatever the
// panel width, so that both forms give the same bits.

namespace
{

// The exact gate functions of the includer.
struct ExactGates
{
  ZYL_LSTM_TARGET static __m256 sigmoid(__m256 v) { return sigmoid8(v); }
  ZYL_LSTM_TARGET static __m256 tanh(__m256 v) { return tanh8(v); }
};

// The rational fast tanh of the activations and the sigmoid built from it,
// eight lanes, in the scalar form's grouping with separate multiplies and
// adds: the same bits as the portable form.
struct FastGates
{
  ZYL_LSTM_TARGET static __m256 tanh(__m256 v)
  {
    const __m256 magnitude_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 a = _mm256_and_ps(v, magnitude_mask);
    const __m256 q = _mm256_mul_ps(v, v);
    const __m256 c0 = _mm256_set1_ps(0.82122666f);
    const __m256 c1 = _mm256_set1_ps(0.89322984f);
    const __m256 c2 = _mm256_set1_ps(2.4555075f);
    const __m256 c3 = _mm256_set1_ps(0.8146427f);
    const __m256 c4 = _mm256_set1_ps(2.4450665f);
    const __m256 numerator = _mm256_mul_ps(
      _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c0, a), c1), q), _mm256_add_ps(_mm256_mul_ps(c2, a), c2)),
      v);
    const __m256 spread = _mm256_and_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(c3, v), a), v), magnitude_mask);
    const __m256 denominator = _mm256_add_ps(_mm256_mul_ps(spread, _mm256_add_ps(q, c4)), c4);
    return _mm256_div_ps(numerator, denominator);
  }
  ZYL_LSTM_TARGET static __m256 sigmoid(__m256 v)
  {
    const __m256 half = _mm256_set1_ps(0.5f);
    return _mm256_mul_ps(half, _mm256_add_ps(tanh(_mm256_mul_ps(half, v)), _mm256_set1_ps(1.0f)));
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
    const W v0 = WideOps::set1(h[j]);
    const W v1 = WideOps::set1(h[j + 1]);
    const W v2 = WideOps::set1(h[j + 2]);
    const W v3 = WideOps::set1(h[j + 3]);
    for (int b = 0; b < NR; ++b)
    {
      s0[b] = WideOps::fmadd(WideOps::load(w + kWidth * b), v0, s0[b]);
      s1[b] = WideOps::fmadd(WideOps::load(w + rows + kWidth * b), v1, s1[b]);
      s2[b] = WideOps::fmadd(WideOps::load(w + 2 * rows + kWidth * b), v2, s2[b]);
      s3[b] = WideOps::fmadd(WideOps::load(w + 3 * rows + kWidth * b), v3, s3[b]);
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
  // sigmoid then overlaps with the tanh of the new cell state.
  for (int u = 0; u < hp; u += 8)
  {
    const __m256 g = Gates::tanh(_mm256_loadu_ps(gates + 2 * hp + u));
    const __m256 i = Gates::sigmoid(_mm256_loadu_ps(gates + u));
    const __m256 f = Gates::sigmoid(_mm256_loadu_ps(gates + hp + u));
    const __m256 c = _mm256_add_ps(_mm256_mul_ps(f, _mm256_loadu_ps(layer.cell + u)), _mm256_mul_ps(i, g));
    _mm256_storeu_ps(layer.cell + u, c);
  }
  for (int u = 0; u < hp; u += 8)
  {
    const __m256 tc = Gates::tanh(_mm256_loadu_ps(layer.cell + u));
    const __m256 o = Gates::sigmoid(_mm256_loadu_ps(gates + 3 * hp + u));
    _mm256_storeu_ps(layer.hidden + u, _mm256_mul_ps(o, tc));
  }
}

// Eight running sums folded as (l + l+4), then (0 + 2) + (1 + 3), then the bias.
ZYL_LSTM_TARGET inline float head_row(const float* weights, const float* hidden, int hp, float bias)
{
  __m256 acc = _mm256_setzero_ps();
  for (int j = 0; j < hp; j += 8)
    acc = _mm256_fmadd_ps(_mm256_loadu_ps(weights + j), _mm256_loadu_ps(hidden + j), acc);
  const __m128 pairs = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  const __m128 halves = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
  const __m128 total = _mm_add_ss(halves, _mm_shuffle_ps(halves, halves, 1));
  return _mm_cvtss_f32(_mm_add_ss(total, _mm_set_ss(bias)));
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
  for (int i = 0; i < count; i += 8)
  {
    const int n = count - i < 8 ? count - i : 8;
    alignas(32) float lane[8] = {};
    for (int k = 0; k < n; ++k)
      lane[k] = x[i + k];
    alignas(32) float s[8];
    alignas(32) float t[8];
    _mm256_store_ps(s, Gates::sigmoid(_mm256_load_ps(lane)));
    _mm256_store_ps(t, Gates::tanh(_mm256_load_ps(lane)));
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
