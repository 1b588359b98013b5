// Cutting a smaller WaveNet out of a slimmable WaveNet's full weights: the
// weights are walked in the order a WaveNet reads them, and every block keeps
// its leading rows and columns.

#include "model/slimmable.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "model/model.h"

namespace zyl
{
namespace slimmable_wavenet
{
namespace
{
using wavenet::GatingMode;
using wavenet::LayerArrayParams;
using WeightIterator = std::vector<float>::const_iterator;

// One dilated block (a pointwise one with kernel_size 1): per output row, per
// input column, every tap; then the biases. Keeps the top-left
// new_out_channels x new_in_channels corner and the leading biases.
void extract_conv(WeightIterator& weights, int in_channels, int out_channels, int kernel_size, int new_in_channels,
                  int new_out_channels, bool bias, std::vector<float>& out)
{
  // A non-positive output count returns before reading anything, biases included, so the iterator
  // does not move.
  if (out_channels <= 0)
    return;
  // The read order is: output row, then input column, then tap. With in 4, out 6, kernel 3, new_in
  // 2 and new_out 3, it reads 72 weights and keeps 18.
  for (int r = 0; r < out_channels; ++r)
    for (int c = 0; c < in_channels; ++c)
      for (int k = 0; k < kernel_size; ++k)
      {
        const float value = *weights++;
        // Kept values are appended in read order, so the cut block keeps the same row, column and
        // tap layout with narrower extents.
        if (c < new_in_channels && r < new_out_channels)
          out.push_back(value);
      }
  // Biases follow the weights. In the example, 6 are read and the first 3 are kept.
  if (bias)
    for (int r = 0; r < out_channels; ++r)
    {
      const float value = *weights++;
      if (r < new_out_channels)
        out.push_back(value);
    }
}

// This is a pointwise block: a single tap per row and column.
void extract_conv1x1(WeightIterator& weights, int in_channels, int out_channels, int new_in_channels,
                     int new_out_channels, bool bias, std::vector<float>& out)
{
  extract_conv(weights, in_channels, out_channels, 1, new_in_channels, new_out_channels, bias, out);
}

// This runs only on the cutting path. It throws before any weight is read if a projection is
// grouped or the head kernel is wider than 1.
void check_sliceable(const LayerArrayParams& p)
{
  if (p.head_kernel_size != 1)
    throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                             "kernel_size > 1 is not implemented)");
  if (p.groups_input != 1)
    throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
  if (p.groups_input_mixin != 1)
    throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
  if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
    throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
  if (p.head1x1_params.active && p.head1x1_params.groups != 1)
    throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
  // The cut keeps leading rows of dense projections; a grouped one is block
  // diagonal and has fewer weights than that walk would read.
  const std::pair<const char*, const wavenet::_FiLMParams*> films[] = {
    {"conv_pre_film", &p.conv_pre_film},
    {"conv_post_film", &p.conv_post_film},
    {"input_mixin_pre_film", &p.input_mixin_pre_film},
    {"input_mixin_post_film", &p.input_mixin_post_film},
    {"activation_pre_film", &p.activation_pre_film},
    {"activation_post_film", &p.activation_post_film},
    {"layer1x1_post_film", &p.layer1x1_post_film},
    {"head1x1_post_film", &p.head1x1_post_film}};
  // Only active FiLM projections are checked; inactive ones have no weights to walk.
  for (const auto& [name, film] : films)
    if (film->active && film->groups != 1)
      throw std::runtime_error(std::string("SlimmableWavenet: ") + name + " groups > 1 not supported");
}

// Full and cut widths of one layer array.
struct Widths
{
  // These are filled from channels, bottleneck, condition_size, head_rows(), head_size and
  // input_size.
  int C, B, K, H, head_size, input_size;
};

void slice_layer_array(WeightIterator& weights, const LayerArrayParams& p, const Widths& full, const Widths& cut,
                       std::vector<float>& out)
{
  // The condition width is never cut, because cut starts as a copy of full and K is not
  // reassigned.
  const int K = full.K;
  // The rechannel block maps input_size to C and has no bias.
  extract_conv1x1(weights, full.input_size, full.C, cut.input_size, cut.C, false, out);
  for (std::size_t i = 0; i < p.dilations.size(); ++i)
  {
    const bool doubled = p.gating_modes[i] != GatingMode::NONE;
    // G counts the dilated block's output rows: 2 x B when the layer is gated, else B.
    const int G = doubled ? 2 * full.B : full.B;
    const int G_cut = doubled ? 2 * cut.B : cut.B;
    extract_conv(weights, full.C, G, p.kernel_sizes[i], cut.C, G_cut, true, out);
    // The mixin block keeps all K condition inputs and only the leading G_cut outputs.
    extract_conv1x1(weights, K, G, K, G_cut, false, out);
    if (p.layer1x1_params.active)
      extract_conv1x1(weights, full.B, full.C, cut.B, cut.C, true, out);
    // The head1x1 output count stays fixed; only its B inputs are cut.
    const int head1x1_out = p.head1x1_params.out_channels;
    if (p.head1x1_params.active)
      extract_conv1x1(weights, full.B, head1x1_out, cut.B, head1x1_out, true, out);

    // FiLM projections: K inputs, all kept; S x width outputs, the leading
    // S x cut width kept as one run (scale rows, then shift rows).
    const auto film = [&](const wavenet::_FiLMParams& f, bool present, int width, int cut_width) {
      // An inactive FiLM, or one whose layer is absent, contributes no weights and leaves the
      // iterator in place.
      if (!f.active || !present)
        return;
      // With shift, the projection has scale rows and shift rows, which doubles the outputs.
      const int S = f.shift ? 2 : 1;
      extract_conv1x1(weights, K, S * width, K, S * cut_width, true, out);
    };
    film(p.conv_pre_film, true, full.C, cut.C);
    film(p.conv_post_film, true, G, G_cut);
    // Nothing is cut here (K to K), but the weights are still read so that the iterator advances
    // past them.
    film(p.input_mixin_pre_film, true, K, K);
    film(p.input_mixin_post_film, true, G, G_cut);
    film(p.activation_pre_film, true, G, G_cut);
    film(p.activation_post_film, true, full.B, cut.B);
    film(p.layer1x1_post_film, p.layer1x1_params.active, full.C, cut.C);
    film(p.head1x1_post_film, p.head1x1_params.active, head1x1_out, head1x1_out);
  }
  // The head reads H rows into head_size outputs, with a bias only when head_bias is set.
  extract_conv(weights, full.H, full.head_size, 1, cut.H, cut.head_size, p.head_bias, out);
}
} // namespace

// This builds a standalone WaveNet whose layer arrays have the requested channel counts, one count
// per array.
std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels) const
{
  const std::size_t arrays = _layer_array_params.size();
  if (channels.size() != arrays)
    throw std::invalid_argument("SlimmableWavenet: " + std::to_string(channels.size()) +
                                " channel counts for " + std::to_string(arrays) + " layer arrays");
  // When every count equals the stored width, weights and params are copied whole and no slicing
  // checks run.
  bool full_size = true;
  for (std::size_t k = 0; k < arrays; ++k)
    full_size = full_size && channels[k] == _layer_array_params[k].channels;

  std::vector<LayerArrayParams> params;
  std::vector<float> weights;
  if (full_size)
  {
    params = _layer_array_params;
    weights = _weights;
  }
  else
  {
    params.reserve(arrays);
    // A single iterator is shared by all arrays. Each slice advances it past its array, so arrays
    // must be processed in stored order.
    WeightIterator read = _weights.cbegin();
    for (std::size_t k = 0; k < arrays; ++k)
    {
      const LayerArrayParams& p = _layer_array_params[k];
      check_sliceable(p);
      Widths full{p.channels, p.bottleneck, p.condition_size, p.head_rows(), p.head_size, p.input_size};
      Widths cut = full;
      cut.C = channels[k];
      // The bottleneck shrinks in proportion, by integer division, with at least 1. For example,
      // channels 16, bottleneck 8 and cut C 6 give 48 / 16 = 3. Without layer1x1, B follows C.
      cut.B = p.layer1x1_params.active ? std::max(1, (cut.C * p.bottleneck) / p.channels) : cut.C;
      // The head reads the head1x1 outputs when that layer is active, else the B rows.
      cut.H = p.head1x1_params.active ? p.head1x1_params.out_channels : cut.B;
      // Each array after the first reads the previous array's cut channel count.
      cut.input_size = k == 0 ? p.input_size : channels[k - 1];
      // Each array except the last feeds the next array's cut channel count; the last keeps its
      // stored head_size.
      cut.head_size = k + 1 == arrays ? p.head_size : channels[k + 1];
      slice_layer_array(read, p, full, cut, weights);

      // Only the widths change; every other setting is copied from the stored array.
      params.emplace_back(cut.input_size, p.condition_size, cut.head_size, p.head_dilation, p.head_kernel_size, cut.C,
                          cut.B, p.kernel_sizes, p.dilations, p.activation_configs, p.gating_modes, p.head_bias,
                          p.groups_input, p.groups_input_mixin, p.layer1x1_params, p.head1x1_params,
                          p.secondary_activation_configs, p.conv_pre_film, p.conv_post_film, p.input_mixin_pre_film,
                          p.input_mixin_post_film, p.activation_pre_film, p.activation_post_film,
                          p.layer1x1_post_film, p.head1x1_post_film);
    }
    weights.push_back(*read); // the head scale closes every weight list
  }

  std::unique_ptr<DSP> condition;
  // A fresh conditioning DSP is built from the stored JSON on each call, and only when that JSON
  // is not null.
  if (!_condition_dsp_json.value.is_null())
    condition = get_dsp(_condition_dsp_json.value, DspLoadOptions{});
  // The last positive sample rate is used, falling back to expected_sample_rate.
  const double rate = _last_sample_rate > 0.0 ? _last_sample_rate : expected_sample_rate;
  auto model = std::make_unique<wavenet::WaveNet>(_in_channels, params, _head_scale, _with_head, std::nullopt,
                                                  std::move(weights), std::move(condition), rate);
  model->SetPrewarmOnReset(prewarm_on_reset);
  return model;
}

} // namespace slimmable_wavenet
} // namespace zyl
