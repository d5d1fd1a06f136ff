// Writes the Windows icon files from the PNG pictures: main_icon.ico (32 x 32
// and 64 x 64) and window_icon.ico (32 x 32). Each entry of an icon file
// holds the PNG as it is, which every Windows since Vista reads. The .ico
// files are committed and compiled into the Windows programs; run this again
// after drawing the pictures anew:
//
//   cmake --build build --target make_icons && build/make_icons resources
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), {});
  return in.good() || in.eof();
}

uint32_t BigEndian32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// An icon file of the given PNG files: the header, one directory entry per
// picture, then the pictures.
bool WriteIcon(const std::string& dir, const std::string& name, const std::vector<std::string>& pngs) {
  std::vector<Bytes> pictures;
  for (const std::string& png : pngs) {
    Bytes b;
    // The signature, then the IHDR chunk with width and height.
    if (!ReadFile(dir + "/" + png, b) || b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') {
      std::fprintf(stderr, "make_icons: %s/%s is not a PNG file\n", dir.c_str(), png.c_str());
      return false;
    }
    pictures.push_back(std::move(b));
  }
  Bytes out;
  Put16(out, 0);
  Put16(out, 1);  // an icon
  Put16(out, static_cast<uint32_t>(pictures.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(pictures.size());
  for (const Bytes& p : pictures) {
    const uint32_t w = BigEndian32(p, 16), h = BigEndian32(p, 20);
    out.push_back(static_cast<uint8_t>(w >= 256 ? 0 : w));
    out.push_back(static_cast<uint8_t>(h >= 256 ? 0 : h));
    out.push_back(0);  // no palette
    out.push_back(0);
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, static_cast<uint32_t>(p.size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(p.size());
  }
  for (const Bytes& p : pictures) out.insert(out.end(), p.begin(), p.end());
  std::ofstream file(dir + "/" + name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) std::fprintf(stderr, "make_icons: cannot write %s/%s\n", dir.c_str(), name.c_str());
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "resources";
  const bool ok = WriteIcon(dir, "main_icon.ico", {"main_icon_32.png", "main_icon_64.png"}) &&
                  WriteIcon(dir, "window_icon.ico", {"window_icon.png"});
  return ok ? 0 : 1;
}
