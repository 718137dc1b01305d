// A library that the missing-dependency stand-in imports and that is kept
// away from it, so that loading that stand-in fails for want of it.
extern "C" int rigtap_standin_dependency() noexcept { return 1; }
