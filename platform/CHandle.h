#pragma once
#include <memory>

// Owners of C library handles: each library's aliases name the function that frees the handle,
// so no path can forget to free it.
template <auto FreeFn>
struct TCFree
{
    template <class T>
    void operator()(T* p) const noexcept
    {
        FreeFn(p);
    }
};

template <class T, auto FreeFn>
using TCHandle = std::unique_ptr<T, TCFree<FreeFn>>;
