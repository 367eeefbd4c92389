// Page-trace hooks. While trlog_flag is 1 the commit and flush paths call them; they do
// nothing and return 0: they are the points where a tracer attaches.
#pragma once

extern int trlog_flag;

int d_tron();
int d_troff();
int d_trmark();
int d_trbound();
int d_trlog(int file, long page, const char *buffer);
