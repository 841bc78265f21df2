#include "scanner_lib/frame/cpu_features.h"

namespace kx72::cpu {
namespace {

constexpr int kFamilies = 3;
uint32_t g_allowed[kFamilies] = {kAllFeatures, kAllFeatures, kAllFeatures};

uint32_t ReadProcessorFeatures() {
    uint32_t features = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) features |= kSsse3;
    if (__builtin_cpu_supports("avx2")) features |= kAvx2;
    if (__builtin_cpu_supports("avx512bw")) features |= kAvx512Bw;
    if (__builtin_cpu_supports("avx512vbmi")) features |= kAvx512Vbmi;
#endif
    return features;
}

}  // namespace

uint32_t ProcessorFeatures() {
    static const uint32_t features = ReadProcessorFeatures();
    return features;
}

bool Use(Kernels family, uint32_t features) {
    const uint32_t usable = ProcessorFeatures() & g_allowed[static_cast<int>(family)];
    return (usable & features) == features;
}

}  // namespace kx72::cpu

namespace kx72::cpu::testing {

void AllowFeatures(Kernels family, uint32_t features) {
    g_allowed[static_cast<int>(family)] = features;
}

}  // namespace kx72::cpu::testing
