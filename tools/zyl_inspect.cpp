// Validates, reads and builds a model file and prints what it holds.
// Usage: zyl_inspect <model.zyl>

#include <exception>
#include <iostream>

#include "model/get_dsp.h"
#include "model/zyl_file.h"
#include "tools/terminal_text.h"

int main(int argc, char** argv)
{
  // Exactly one argument, the model path, is accepted; any other count prints usage and exits with
  // 2, apart from the 1 used for thrown errors.
  if (argc != 2)
  {
    std::cerr << "usage: zyl_inspect <model file>\n";
    return 2;
  }
  try
  {
    // Its result is the root that populate_dsp_data fills the record from. A throw here, there or
    // in get_dsp lands in the catch and exits with 1.
    const auto root = zyl::validate_zyl_file(argv[1]);
    zyl::dspData record;
    zyl::populate_dsp_data(root, record);
    std::cout << "file:         " << argv[1] << "\n"
              << "version:      " << zyl_tools::terminal_text(record.version) << "\n"
              << "architecture: " << zyl_tools::terminal_text(record.architecture) << "\n"
              << "weights:      " << record.weights.size() << "\n"
              << "sample rate:  ";
    // A negative expected_sample_rate is printed as a rate the file does not give.
    if (record.expected_sample_rate < 0)
      std::cout << "not given\n";
    else
      std::cout << record.expected_sample_rate << " Hz\n";
    // The model is built from the same record whose fields were just printed.
    const auto model = zyl::get_dsp(record);
    std::cout << "channels:     " << model->in_channels << " in, " << model->out_channels << " out\n"
              << "prewarm:      " << model->GetPrewarmSamples() << " samples\n";
    return 0;
  }
  catch (const std::exception& e)
  {
    std::cerr << "error: " << zyl_tools::terminal_text(e.what()) << "\n";
    return 1;
  }
}
