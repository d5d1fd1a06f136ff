/*
 * Uses WIC for two things. A PNG stored as a raw-data resource of the running module is decoded
 * into 32-bit pixels and drawn, scaled and centred, onto a filled GDI bitmap. A window's client
 * area is copied into a 24-bit top-down DIB and encoded as a PNG file. TCom releases every
 * interface it holds when it leaves scope, so each failure path returns without releasing by hand.
 */
#include "app/win/win_pictures.h"

#include <wincodec.h>

#include <algorithm>
#include <vector>

namespace stb::app {

namespace {

// Releases a COM interface when it goes.
template <class T>
struct TCom {
  T* p = nullptr;
  ~TCom() {
    if (p != nullptr) p->Release();
  }
  // Returning the slot's address lets creation calls write the new interface into p. Whatever p
  // already held is not released, so each TCom is filled once.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

bool Factory(TCom<IWICImagingFactory>& f) {
  return SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(&f)));
}

// The logo's pixels, 32 bits a pixel, top row first.
bool DecodeLogo(std::vector<uint8_t>& pixels, UINT& w, UINT& h) {
  const HMODULE self = ::GetModuleHandleW(nullptr);
  // Type 10 is raw data (RT_RCDATA), looked up in the running module.
  const HRSRC res = ::FindResourceW(self, MAKEINTRESOURCEW(kLogoId), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (res == nullptr) return false;
  const HGLOBAL data = ::LoadResource(self, res);
  const DWORD size = ::SizeofResource(self, res);
  TCom<IWICImagingFactory> f;
  TCom<IWICStream> stream;
  TCom<IWICBitmapDecoder> decoder;
  TCom<IWICBitmapFrameDecode> frame;
  TCom<IWICFormatConverter> bgra;
  // The chain stops at the first failing call. The converter turns any decoded format into 32 bits
  // a pixel, which CopyPixels and the DIB in LoadLogo both assume.
  if (data == nullptr || !Factory(f) || FAILED(f->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(::LockResource(data)), size)) ||
      FAILED(f->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(f->CreateFormatConverter(&bgra)) ||
      FAILED(bgra->Initialize(frame.p, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                              WICBitmapPaletteTypeCustom)) ||
      FAILED(bgra->GetSize(&w, &h)))
    return false;
  // Rows are w*4 bytes: a 100x50 logo needs 20000 bytes.
  pixels.resize(static_cast<size_t>(w) * h * 4);
  return SUCCEEDED(bgra->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()));
}

}  // namespace

HBITMAP LoadLogo(int width, int height, COLORREF background) {
  std::vector<uint8_t> pixels;
  UINT w = 0, h = 0;
  // Zero sizes are rejected before they become divisors of the scale.
  if (!DecodeLogo(pixels, w, h) || w == 0 || h == 0) return nullptr;
  BITMAPINFO source{};
  source.bmiHeader.biSize = sizeof source.bmiHeader;
  source.bmiHeader.biWidth = static_cast<LONG>(w);
  source.bmiHeader.biHeight = -static_cast<LONG>(h);  // top row first
  source.bmiHeader.biPlanes = 1;
  source.bmiHeader.biBitCount = 32;
  source.bmiHeader.biCompression = BI_RGB;

  // The smaller ratio keeps the proportions. A 200x100 logo in 100x100 gets scale 0.5, is drawn at
  // 100x50, and is centred at y 25.
  const double scale = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
  const int sw = static_cast<int>(w * scale + 0.5), sh = static_cast<int>(h * scale + 0.5);
  const HDC screen = ::GetDC(nullptr);
  const HDC dc = ::CreateCompatibleDC(screen);
  // The bitmap is made from the screen DC, not the memory DC, so it gets the screen's colour
  // format.
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  ::ReleaseDC(nullptr, screen);
  const HGDIOBJ old = ::SelectObject(dc, bitmap);
  const HBRUSH brush = ::CreateSolidBrush(background);
  const RECT all{0, 0, width, height};
  ::FillRect(dc, &all, brush);
  ::DeleteObject(brush);
  ::SetStretchBltMode(dc, HALFTONE);
  ::SetBrushOrgEx(dc, 0, 0, nullptr);
  ::StretchDIBits(dc, (width - sw) / 2, (height - sh) / 2, sw, sh, 0, 0, static_cast<int>(w), static_cast<int>(h),
                  pixels.data(), &source, DIB_RGB_COLORS, SRCCOPY);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  // The bitmap is no longer selected into any DC, and the caller owns it.
  return bitmap;
}

bool SaveWindowPicture(HWND window, const std::wstring& path) {
  RECT r{};
  ::GetClientRect(window, &r);
  const int w = r.right, h = r.bottom;
  // An empty client area, as when minimised, yields no picture.
  if (w <= 0 || h <= 0) return false;
  // What the screen shows of the client area, once everything is painted.
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const HDC source = ::GetDC(window);
  const HDC dc = ::CreateCompatibleDC(source);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(source, w, h);
  const HGDIOBJ old = ::SelectObject(dc, bitmap);
  ::BitBlt(dc, 0, 0, w, h, source, 0, 0, SRCCOPY);
  ::SelectObject(dc, old);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  // DIB rows are padded to four bytes: a width of 101 gives 303 bytes, rounded up to 304.
  const UINT stride = (static_cast<UINT>(w) * 3 + 3) & ~3u;
  std::vector<BYTE> pixels(static_cast<size_t>(stride) * h);
  // The bitmap was deselected before this call. GetDIBits returns the number of rows copied, so
  // anything short of h counts as failure.
  const bool got = ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), pixels.data(), &bi, DIB_RGB_COLORS) == h;
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(window, source);
  if (!got) return false;

  TCom<IWICImagingFactory> f;
  TCom<IWICStream> stream;
  TCom<IWICBitmapEncoder> encoder;
  TCom<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // Each step runs only if all before it succeeded. SetPixelFormat may swap in the nearest format
  // it supports. The comparison after it makes sure the encoder takes the buffer's 24-bit BGR
  // layout as it is.
  return Factory(f) && SUCCEEDED(f->CreateStream(&stream)) &&
         SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
         SUCCEEDED(f->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
         SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
         SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
         SUCCEEDED(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h))) &&
         SUCCEEDED(frame->SetPixelFormat(&format)) && format == GUID_WICPixelFormat24bppBGR &&
         SUCCEEDED(frame->WritePixels(static_cast<UINT>(h), stride, static_cast<UINT>(pixels.size()), pixels.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace stb::app
