// The process's default display style of dates: ISO 8601 unless KVNE_ISO_DATE_FMT is exactly
// "0", read once, and changeable by the program.
#include <string.h>

#include "date_int.h"
#include "ks/evutl.h"
#include "ks/kvthread.h"

namespace {
int default_date_fmt_style = DATE_FMT_STYLE_ISO8601;
bool style_checked = false;
kvthread_mutex_t default_date_style_crit =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

// Reads the environment once; the caller holds default_date_style_crit.
void check_style(void)
{
    if (style_checked)
        return;
    style_checked = true;
    char value[256];
    if (getenv_safe("KVNE_ISO_DATE_FMT", value, sizeof value, nullptr) != nullptr &&
        strcmp(value, "0") == 0)
        default_date_fmt_style = DATE_FMT_STYLE_LEGACY;
}
}  // namespace

int date_fmt_get_default_date_style(void)
{
    kvthread_mutex_lock(&default_date_style_crit);
    check_style();
    int style = default_date_fmt_style;
    kvthread_mutex_unlock(&default_date_style_crit);
    return style;
}

int date_fmt_set_default_style(int style)
{
    kvthread_mutex_lock(&default_date_style_crit);
    check_style();
    int previous = default_date_fmt_style;
    default_date_fmt_style = style;
    kvthread_mutex_unlock(&default_date_style_crit);
    return previous;
}
