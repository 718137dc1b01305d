// Linked into the deep-missing-dependency stand-in only: a call into the
// helper library, so that the stand-in imports it.
extern "C" int rigtap_standin_helper() noexcept;

namespace {

const int helper_answer = rigtap_standin_helper();

}  // namespace
