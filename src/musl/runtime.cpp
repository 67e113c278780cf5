// The few symbols of the C++ run-time library that the program needs, for a static build
// against musl with a C++ compiler whose own run-time library was built for another C
// library: linking that library would pull in its C library's symbols. The program uses no
// exceptions, so allocation reports failure by a null pointer (the nothrow forms), and the
// one throwing path the headers reach, string_view::substr with a start beyond the end,
// ends the program at once, as an unhandled exception would (a trap rather than abort(),
// which would bring the C library's signal handling along).
#include <cstdlib>
#include <new>

namespace std
{
const nothrow_t nothrow{};

[[noreturn]] void __throw_out_of_range_fmt(const char *, ...)
{
    __builtin_trap();
}
} // namespace std

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size);
}
void operator delete(void *p) noexcept
{
    free(p);
}
void operator delete[](void *p) noexcept
{
    free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    free(p);
}
