// Terminal styles of the message system: the one-time look at the standard output (is it a
// terminal, which terminfo sequences switch bold, standout and underline), the saving of the
// terminal's modes and their restoring at exit, and the writing of a capability string.
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include "imsg_int.h"
#include "ks/evutl.h"
#include "ks/imsg_term.h"
#include "ks/pfm.h"

// The capability strings (owned by the terminfo library); null while styles are off or when
// the terminal lacks one.
const char *imsg_exit_attributes = NULL;
const char *imsg_enter_bold = NULL;
const char *imsg_exit_stand_out = NULL;
const char *imsg_enter_stand_out = NULL;
const char *imsg_exit_underline = NULL;
const char *imsg_enter_underline = NULL;
FILE *imsg_curr_stream = NULL;

namespace {

// Raise status of the background-write signal.
const int kSigttouRaise = SIGTTOU;
const int kTermSize = 256;

// The terminal type in use; empty while styles are off. Written once at set-up.
char imsg_term[kTermSize];

// Terminal modes of descriptor 1 saved at set-up (under ks_product_crit).
struct termios imsg_termios;
int imsg_tty_info_fetched = 0;

void styles_off(void)
{
    imsg_term[0] = '\0';
    imsg_exit_attributes = imsg_enter_bold = NULL;
    imsg_exit_stand_out = imsg_enter_stand_out = NULL;
    imsg_exit_underline = imsg_enter_underline = NULL;
}

// A string capability of the terminal set up, or null when it lacks it.
const char *capability(const char *name)
{
    char *value = tigetstr(name);
    if (value == NULL || value == (char *)-1)
        return NULL;
    return value;
}

void reset_term_on_exit(int status, void *argument, pfm_on_exit_entry_t *entry)
{
    (void)status;
    (void)argument;
    (void)entry;
    imsg_reset_term();
}

// The set-up proper, run with the background-write signal turned into a raise.
void look_up_capabilities(void)
{
    char term[kTermSize];
    if (getenv_safe("TERM", term, (int)sizeof term, NULL) == NULL || ks_no_bold())
        return;
    if (tcgetattr(1, &imsg_termios) == 0)
        imsg_tty_info_fetched = 1;
    pfm_on_exit(reset_term_on_exit, NULL);
    int error = 0;
    if (setupterm(term, 1, &error) != OK)
        return;
    memcpy(imsg_term, term, sizeof imsg_term);
    imsg_exit_attributes = capability("sgr0");
    if (imsg_exit_attributes != NULL)
        imsg_enter_bold = capability("bold");
    imsg_exit_stand_out = capability("rmso");
    if (imsg_exit_stand_out != NULL)
        imsg_enter_stand_out = capability("smso");
    imsg_exit_underline = capability("rmul");
    if (imsg_exit_underline != NULL)
        imsg_enter_underline = capability("smul");
}

void restore_handler(pfm_signal_t previous)
{
    if (previous == imsg_null_sigttou_handler)
        return;
    pfm_inhibit();
    pfm_signal(SIGTTOU, previous);
    pfm_enable();
}

}  // namespace

void imsg_sigttou_handler(int sig)
{
    (void)sig;
    pfm_raise(kSigttouRaise);
}

void imsg_null_sigttou_handler(int sig)
{
    (void)sig;
}

int imsg_putchar(int c)
{
    return putc(c, imsg_curr_stream);
}

void imsg_term_put(const char *text)
{
    if (text != NULL && imsg_curr_stream != NULL)
        tputs(text, 1, imsg_putchar);
}

void imsg_init_term(void)
{
    styles_off();
    if (real_stdout == NULL || !isatty(fileno(real_stdout)))
        return;

    pfm_cleanup_rec_t record;
    volatile pfm_signal_t previous = imsg_null_sigttou_handler;
    int status = PFM_CLEANUP_START(&record, 0);
    if (status != 0) {
        // The background-write signal (or another raise) landed during the set-up.
        restore_handler(previous);
        styles_off();
        if (status != kSigttouRaise)
            pfm_raise(status);
        pfm_enable();
        return;
    }
    previous = pfm_signal(SIGTTOU, imsg_sigttou_handler);
    look_up_capabilities();
    restore_handler(previous);
    previous = imsg_null_sigttou_handler;
    // The set-up runs inside the message system's lock, where raises wait: a background-write
    // signal taken meanwhile is still pending here, and it belongs to the set-up.
    if (kvthread_pending_raise(NULL) == kSigttouRaise) {
        kvthread_reset_raise(NULL);
        pfm_flush_notify_channel();
        styles_off();
    }
    pfm_cleanup_rls(&record);
}

void imsg_reset_term(void)
{
    struct sigaction ignore, previous;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Ignored, the background-write signal neither stops the process nor is raised, so
    // restoring the modes from the background goes through.
    int swapped = sigaction(SIGTTOU, &ignore, &previous) == 0;
    imsg_lock();
    if (imsg_tty_info_fetched)
        tcsetattr(1, TCSADRAIN, &imsg_termios);
    imsg_unlock();
    if (swapped)
        sigaction(SIGTTOU, &previous, NULL);
}
