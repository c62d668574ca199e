// Stands in for the NVIDIA driver library: answers the driver-and-branch query with 537.05.
#include <cstdint>
#include <cstring>

namespace {
int get_driver_and_branch_version(uint32_t* version, char branch[64]) {
  *version = 53705;
  std::strcpy(branch, "r537_00");
  return 0;
}
}  // namespace

extern "C" __declspec(dllexport) void* nvapi_QueryInterface(unsigned int id) {
  return id == 0x2926AAAD ? reinterpret_cast<void*>(&get_driver_and_branch_version) : nullptr;
}
