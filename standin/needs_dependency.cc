// Linked into the missing-dependency stand-in only: a call into the
// dependency library, so that the stand-in imports it.
extern "C" int rigtap_standin_dependency() noexcept;

namespace {

const int dependency_answer = rigtap_standin_dependency();

}  // namespace
