// libmpg123 prints its notes and errors on standard error unless a handle
// is made quiet, and libsndfile, which decodes MP3 input through it, never
// asks for that: every handle made in this process is made quiet here. The
// failures still reach us through the calls' results and become one line
// of ours.
#include <dlfcn.h>
#include <mpg123.h>

extern "C" mpg123_handle *mpg123_new(const char *decoder, int *error) {
    using New = mpg123_handle *(*)(const char *, int *);
    static const New real = reinterpret_cast<New>(dlsym(RTLD_NEXT, "mpg123_new"));
    if (!real) {
        if (error) *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle *h = real(decoder, error);
    if (h) mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    return h;
}
