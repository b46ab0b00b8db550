/* The renderer as a loadable module: its entry, kelvarin_render_report_pdf, comes from the static
 * library linked in; this file only gives the module a source of its own. */
#include "kelvarin_report_pdf.h"
