// The host's two logs: internal errors ("error_log", with the source position of the report and
// a header naming the program, host, process and user) and access failures ("access_log").
#include <stdarg.h>

#include "ks/imsg.h"
#include "ks/imsg_log.h"
#include "ks/pfm.h"
#include "tbs/product.h"
#include "tbs/status.h"

void tbs_log_int_errorv(const char *component, const void *table, int index, const char *file,
                        int line, FILE **log_out, va_list args)
{
    char path[TBS_PATH_SIZE];
    if (log_out != NULL)
        *log_out = NULL;
    if (tbs_product_logfile_pn(path) == NULL) {
        // No log to write into: the report still reaches the user.
        imsg_print_shared(IMSG_ERROR, component, &_tbs_cmsg_tbs_msg_table,
                          TBS_MSG_INTERNAL_ERROR_AT, file, line);
        imsg_print_sharedv(IMSG_ERROR, component, table, index, args);
        return;
    }
    imsg_print_shared(IMSG_ERROR, component, &_tbs_cmsg_tbs_msg_table,
                      TBS_MSG_INTERNAL_ERROR_LOGGED, path);
    pfm_inhibit();
    FILE *log = imsg_start_log(path, 0, 1);
    imsg_print_shared(IMSG_INFO, component, &_tbs_cmsg_tbs_msg_table, TBS_MSG_INTERNAL_ERROR_AT,
                      file, line);
    imsg_print_sharedv(IMSG_ERROR, component, table, index, args);
    if (log_out != NULL)
        *log_out = log;
    else
        imsg_end_log();
    pfm_enable();
}

void tbs_log_int_error(const char *component, const void *table, int index, const char *file,
                       int line, FILE **log_out, ...)
{
    va_list args;
    va_start(args, log_out);
    tbs_log_int_errorv(component, table, index, file, line, log_out, args);
    va_end(args);
}

void tbs_log_access_failure(const char *component, const void *table, int index, ...)
{
    char path[TBS_PATH_SIZE];
    if (tbs_product_log_dir(path, "access_log") == NULL)
        return;
    va_list args;
    va_start(args, index);
    pfm_inhibit();
    imsg_start_log(path, 0, 0);
    imsg_print_sharedv(IMSG_ERROR, component, table, index, args);
    imsg_end_log();
    pfm_enable();
    va_end(args);
}
