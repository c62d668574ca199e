// WebP decoding through WIC: the declared size checked against the budget, imaging factory, a stream
// over the bytes, the decoder it finds, the first frame converted to 32-bit BGRA.
#include "vexa-pre-windows/image_decoder.h"

#include <objbase.h>
#include <wincodec.h>

#include "vexa-pre-windows/util.h"

namespace vexa::windows {

namespace {

// COM on this thread for the length of a decode; another apartment already set up is fine.
class ComScope {
 public:
  ComScope() : active_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (active_) CoUninitialize();
  }

 private:
  bool active_;
};

// A failed step under the decode's context.
std::unexpected<Error> fail(HRESULT hr, std::string_view step) {
  return std::unexpected(hresult_error(hr, step).context("Decoding WebP"));
}

}  // namespace

int64_t wic_webp_decode_bytes(const WebpHeader& header) {
  return webp_decode_bytes(header) + image_bytes_per_pixel * header.width * header.height;
}

Result<std::shared_ptr<RenderImage>> decode_image_with_wic(const Image& image, int64_t budget) {
  if (!image.bytes || image.bytes->empty()) return std::unexpected(Error("image has no bytes"));
  // The system decoder's buffers cannot be counted as it makes them, so the file is refused from
  // what its headers declare, before the decoder sees it.
  const Result<WebpHeader> header = webp_header_or_refusal(*image.bytes);
  if (!header) return std::unexpected(header.error());
  if (auto ok = check_image_size(header->width, header->height, budget); !ok) return std::unexpected(ok.error());
  if (wic_webp_decode_bytes(*header) > budget) return std::unexpected(image_needs_too_much_memory(header->width, header->height));
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
  if (FAILED(hr)) return fail(hr, "Creating the imaging factory");
  ComPtr<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.put()))) return fail(hr, "Creating a stream");
  const auto& bytes = *image.bytes;
  if (bytes.size() > 0xFFFFFFFFu) return std::unexpected(Error("image file is too large"));
  // The stream only reads the bytes, which outlive it.
  if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())))) {
    return fail(hr, "Reading memory");
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                   decoder.put()))) {
    // Windows decodes WebP only where its WebP image extension is installed.
    if (hr == WINCODEC_ERR_COMPONENTNOTFOUND) {
      return std::unexpected(Error::os(static_cast<uint32_t>(hr), "this Windows has no WebP decoder").context("Decoding WebP"));
    }
    return fail(hr, "Finding a decoder");
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return fail(hr, "Reading the first frame");
  UINT w = 0, h = 0;
  if (FAILED(hr = frame->GetSize(&w, &h))) return fail(hr, "Reading the size");
  // A picture larger than its headers said was not counted.
  if (int64_t{w} > header->width || int64_t{h} > header->height) return std::unexpected(image_needs_too_much_memory(w, h));
  ComPtr<IWICBitmapSource> converted;
  if (FAILED(hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put()))) {
    return fail(hr, "Converting to BGRA");
  }
  auto out = std::make_shared<RenderImage>();
  out->id = image.id;
  ImageFrame f;
  f.size = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
  f.bgra.resize(static_cast<size_t>(w) * h * 4);
  if (FAILED(hr = converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(f.bgra.size()), f.bgra.data()))) {
    return fail(hr, "Copying pixels");
  }
  out->frames.push_back(std::move(f));
  return out;
}

}  // namespace vexa::windows
