// Stands in for the AMD GPU Services library: initialises with no version texts at all.
#include <cstring>

struct GpuInfo {
  const char* driver_version;
  const char* radeon_software_version;
  int device_count;
  void* devices;
};

static int context_token;

extern "C" __declspec(dllexport) int agsInitialize(int version, const void*, void** context, GpuInfo* info) {
  if (version != ((6 << 22) | (3 << 12))) return 5;
  std::memset(info, 0, sizeof(*info));
  *context = &context_token;
  return 0;
}

extern "C" __declspec(dllexport) int agsDeInitialize(void* context) { return context == &context_token ? 0 : 1; }
