#include "conformance/models.h"

#include <cctype>
#include <cmath>

#include "builders/signals.h"
#include "builders/wav.h"

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "support/wavenet_forms.h"
#include "tools/overdrive_model.h"

namespace zyl_conformance
{
namespace
{

// "16 channels, FiLMs and post-stack head" -> "16Channels_FiLMsAndPostStackHead".
std::string test_name(const std::string& description)
{
  std::string name;
  bool upper = true;
  for (char c : description)
  {
    if (std::isalnum(static_cast<unsigned char>(c)))
    {
      name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      upper = false;
    }
    else if (c == ',')
      name.push_back('_');
    else
      upper = true;
  }
  return name;
}

std::vector<ModelRow> make_rows()
{
  std::vector<ModelRow> rows;

  // ---- WaveNet
  // Every form of the WaveNet tests, with the reference's weights. Every
  // product runs the same arithmetic for every column, so the output is the
  // same bit for bit however the signal is cut.
  unsigned seed = 300;
  for (const auto& form : zyl_test::ref::model_cases())
  {
    const auto spec = form.spec;
    const unsigned s = ++seed;
    rows.push_back({"WaveNet_" + test_name(form.name),
                    [spec, s] { return zyl_test::ref::Model(spec, s).model_json().dump(); }, BlockSplit::Exact});
  }
  rows.push_back({"WaveNet_Standard", [] { return zyl_builders::wavenet::standard_model_file(false).dump(); },
                  BlockSplit::Exact, ".zyl", 0.0, true});
  rows.push_back({"WaveNet_StandardGated", [] { return zyl_builders::wavenet::standard_model_file(true).dump(); },
                  BlockSplit::Exact, ".zyl", 0.0, true});
  rows.push_back({"WaveNet_OverdriveExample", [] { return zyl_tools::overdrive_model_text(); }, BlockSplit::Exact});

  // ---- Linear
  // A short response (direct convolution) as a model file, and a cabinet-length
  // one from a WAV file (the FFT engine, whose sums run in another order).
  rows.push_back({"Linear_Direct",
                  []
                  {
                    zyl_builders::linear::Model m;
                    m.receptive_field = 2;
                    m.bias = true;
                    m.implementation = "direct";
                    return zyl_builders::linear::model_file(m, std::vector<double>{0.5, 0.25, 0.125}).dump();
                  },
                  BlockSplit::Exact});
  rows.push_back({"Linear_WavResponse",
                  []
                  {
                    std::vector<float> response = zyl_builders::noise(3000, 21, 0.5f);
                    for (std::size_t i = 0; i < response.size(); ++i)
                      response[i] *= static_cast<float>(std::exp(-static_cast<double>(i) / 400.0));
                    response[0] = 0.9f;
                    zyl_builders::wav::Format format;
                    format.bits = 24;
                    return zyl_builders::wav::file_bytes(format, response);
                  },
                  BlockSplit::Rounding, ".wav"});
  // One input to two outputs, each with its response and bias, through the
  // FFT engine although the response is short.
  rows.push_back({"Linear_OneToTwoFftWithBiases",
                  []
                  {
                    zyl_builders::linear::Model m;
                    m.receptive_field = 300;
                    m.bias = true;
                    m.out_channels = 2;
                    m.implementation = "fft";
                    return zyl_builders::linear::model_file(m, 22, 0.5).dump();
                  },
                  BlockSplit::Rounding});
  // Two inputs summed into one output.
  rows.push_back({"Linear_TwoToOne",
                  []
                  {
                    zyl_builders::linear::Model m;
                    m.receptive_field = 24;
                    m.in_channels = 2;
                    return zyl_builders::linear::model_file(m, 23).dump();
                  },
                  BlockSplit::Exact});

  // ---- ConvNet
  rows.push_back({"ConvNet_16Channels",
                  [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::Model{}, 41, 0.5).dump(); },
                  BlockSplit::Rounding});
  rows.push_back({"ConvNet_BatchNormGroupsTwoChannels",
                  []
                  {
                    zyl_builders::convnet::Model m;
                    m.channels = 6;
                    m.dilations = {1, 3, 9};
                    m.batchnorm = true;
                    m.activation = {{"type", "LeakyReLU"}, {"negative_slope", 0.1}};
                    m.groups = 2;
                    m.in_channels = 2;
                    m.out_channels = 2;
                    return zyl_builders::convnet::model_file(m, 44, 0.8).dump();
                  },
                  BlockSplit::Rounding});

  // ---- LSTM
  // Its state decays without ever settling exactly.
  rows.push_back({"LSTM_Hidden16",
                  [] { return zyl_builders::lstm::model_file(zyl_builders::lstm::Model{}, 42, 0.5).dump(); },
                  BlockSplit::Exact, ".zyl", 1e-4});
  rows.push_back({"LSTM_TwoLayersTwoInputsTwoOutputs",
                  []
                  {
                    zyl_builders::lstm::Model m;
                    m.num_layers = 2;
                    m.input_size = 2;
                    m.in_channels = 2;
                    m.hidden_size = 8;
                    m.out_channels = 2;
                    return zyl_builders::lstm::model_file(m, 45, 0.5).dump();
                  },
                  BlockSplit::Exact, ".zyl", 1e-4});

  // ---- Sequential
  // Two small WaveNets in a chain.
  rows.push_back({"Sequential_TwoWaveNets",
                  []
                  {
                    zyl_builders::wavenet::Model second;
                    second.arrays[0].channels = 3;
                    second.arrays[0].activation = "Softsign";
                    return zyl_builders::sequential::model_file({zyl_builders::wavenet::seeded_model_file({}, 11),
                                                                 zyl_builders::wavenet::seeded_model_file(second, 12)})
                      .dump();
                  },
                  BlockSplit::Exact});
  // A short response, then an LSTM: the chain carries the LSTM's decaying state.
  rows.push_back({"Sequential_LinearThenLstm",
                  []
                  {
                    zyl_builders::linear::Model response;
                    response.receptive_field = 8;
                    zyl_builders::lstm::Model lstm;
                    lstm.hidden_size = 6;
                    return zyl_builders::sequential::model_file({zyl_builders::linear::model_file(response, 15),
                                                                 zyl_builders::lstm::model_file(lstm, 16, 0.5)})
                      .dump();
                  },
                  BlockSplit::Exact, ".zyl", 1e-4});

  // ---- SlimmableContainer (and the slimmable WaveNet)
  // Two WaveNet submodels; the container plays the full-size one.
  rows.push_back({"SlimmableContainer_TwoWaveNets",
                  []
                  {
                    zyl_builders::wavenet::Model wide;
                    wide.arrays[0].channels = 4;
                    return zyl_builders::container::model_file(
                             {{0.5, zyl_builders::wavenet::seeded_model_file({}, 13)},
                              {1.0, zyl_builders::wavenet::seeded_model_file(wide, 14)}})
                      .dump();
                  },
                  BlockSplit::Exact});

  return rows;
}

} // namespace

const std::vector<ModelRow>& model_rows()
{
  static const std::vector<ModelRow> rows = make_rows();
  return rows;
}

} // namespace zyl_conformance
