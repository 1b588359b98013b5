// Writes the example overdrive model (see overdrive_model.h), or checks that a
// file holds exactly what it would write.
// Usage: make_overdrive_example <out.zyl>
//        make_overdrive_example --check <file.zyl>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/overdrive_model.h"

int main(int argc, char** argv)
{
  const std::string text = zyl_tools::overdrive_model_text();
  if (argc == 3 && std::string(argv[1]) == "--check")
  {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
    {
      std::cerr << "cannot read " << argv[2] << "\n";
      return 1;
    }
    if (existing != text)
    {
      std::cerr << argv[2] << " is out of date; regenerate it with: make_overdrive_example " << argv[2] << "\n";
      return 1;
    }
    return 0;
  }
  if (argc != 2)
  {
    std::cerr << "usage: make_overdrive_example <out.zyl> | --check <file.zyl>\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  out.close();
  if (!out)
  {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
