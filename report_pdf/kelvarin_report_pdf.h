#ifndef KELVARIN_REPORT_PDF_H
#define KELVARIN_REPORT_PDF_H
/* The PDF renderer of printable task reports, behind a C entry so it can be built and loaded
 * apart from the program.
 *
 * `json` is the report document as NUL-terminated UTF-8 JSON text:
 *   {"title","subtitle","sections":[{"heading","rows":[{"key","value"}]}],"footer"}
 * The whole PDF (A4 pages) is written to `fd`, which is neither closed nor synced. Answers 0 on
 * success, else one of the codes below; nothing is written unless the whole document was laid
 * out. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KELVARIN_PDF_OK = 0,
    KELVARIN_PDF_BAD_INPUT = 1,        /* null text, negative fd, bad UTF-8 or JSON, bad top level */
    KELVARIN_PDF_BAD_SECTION = 2,      /* a heading that is no string or rows that are no array of objects */
    KELVARIN_PDF_BAD_ROW = 3,          /* a row key or value that is no string */
    KELVARIN_PDF_NO_CONTEXT = 4,       /* the in-memory PDF surface could not be made */
    KELVARIN_PDF_TOO_MANY_PAGES = 5,   /* 10000 pages drawn and text left */
    KELVARIN_PDF_FRAME_EMPTY = 6,      /* a page could show no text at all */
    KELVARIN_PDF_NO_PAGE = 7,          /* no page was drawn */
    KELVARIN_PDF_WRITE_FAILED = 8      /* writing to fd failed */
};

int32_t kelvarin_render_report_pdf(const char* json, int32_t fd);

#ifdef __cplusplus
}
#endif

#endif
