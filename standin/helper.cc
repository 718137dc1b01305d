// A library between the deep-missing-dependency stand-in and the dependency
// library that is kept away from both: loading that stand-in fails two
// imports down.
extern "C" int rigtap_standin_dependency() noexcept;

#if defined(_WIN32)
#define RIGTAP_STANDIN_EXPORT __declspec(dllexport)
#else
#define RIGTAP_STANDIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" RIGTAP_STANDIN_EXPORT int rigtap_standin_helper() noexcept {
  return rigtap_standin_dependency() + 1;
}
