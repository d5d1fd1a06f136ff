// Runs a fuzz target for builds without libFuzzer: first every file of the
// given seed corpus folders, then seeded random inputs of varied length and
// shape, half of them made by changing a few bytes of a corpus file, so
// that they reach as deep as the corpus does.
// Usage: target [iterations] [seed] [corpus folder...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

// Like libFuzzer, never hands the target a null pointer, even for an empty
// input: the target may pass it on to memcpy and the like.
void Run(const Input& input) {
  static const uint8_t empty = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &empty : input.data(), input.size());
}

std::vector<Input> ReadCorpus(const std::vector<std::string>& folders) {
  std::vector<std::filesystem::path> files;
  for (const auto& folder : folders)
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<Input> corpus;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 2000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 20261211u;
  const std::vector<Input> corpus = ReadCorpus(std::vector<std::string>(argv + std::min(argc, 3), argv + argc));
  for (const Input& input : corpus) Run(input);

  std::mt19937 rng(seed);
  // Inputs lean towards the bytes the protocol gives meaning to.
  const uint8_t interesting[] = {0x00, 0x0A, 0x0D, ':', 'x', 0xAA, 0xFF, 0x1F, ',', '0', 'f'};
  auto byte = [&] { return rng() % 3 == 0 ? interesting[rng() % sizeof interesting] : static_cast<uint8_t>(rng()); };
  for (long i = 0; i < iterations; ++i) {
    Input input;
    if (!corpus.empty() && i % 2 == 1) {
      input = corpus[rng() % corpus.size()];
      for (unsigned k = 1 + rng() % 4; k > 0; --k) {
        const size_t at = input.empty() ? 0 : rng() % input.size();
        switch (rng() % 4) {
          case 0:
            if (!input.empty()) input[at] = byte();
            break;
          case 1:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), byte());
            break;
          case 2:
            if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
            break;
          default:
            input.resize(at);
            break;
        }
      }
    } else {
      input.resize(rng() % (i % 10 == 0 ? 20000 : 2000));
      for (auto& b : input) b = byte();
    }
    Run(input);
  }
  std::printf("%zu corpus files and %ld inputs, no failure\n", corpus.size(), iterations);
  return 0;
}
