#ifndef KELVARIN_EXIF_MAKE_H
#define KELVARIN_EXIF_MAKE_H
/* The EXIF reader of photos, behind a C entry so that the EXIF library is built and loaded apart
 * from the program.
 *
 * Reads the Make field ("Exif.Image.Make", an ASCII field) of the photo whose first `size` bytes
 * are at `bytes` (TIFF-based raws, JPEG, WebP, ISO base media). Answers the length of the field's
 * first NUL-separated string, or -1 when the buffer holds no such field or cannot be read. The
 * string is written to `out` with a NUL after it when it fits in `out_size` bytes; otherwise
 * nothing is written, and a call with room for the length answered gets it. Safe to call from
 * several threads at once. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t kelvarin_exif_make(const unsigned char* bytes, size_t size, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
