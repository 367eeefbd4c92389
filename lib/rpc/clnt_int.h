// What the client transports and creators share: the empty text of handles without a
// transport entry, the creation-error setter, time arithmetic, transaction-id seeds and the
// handle's netid and device texts.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "rpc/ks_clnt.h"
#include "rpc_word_int.h"

// The netid and device of a handle made without a transport entry.
extern char ks_clnt_no_text[1];

// Stores a status and errno in the calling thread's creation error.
void ks_clnt_createerr(ks_clnt_stat status, int error);

// Milliseconds of a time value (negative stays negative).
int64_t ks_clnt_msec(const struct timeval *t);
// Milliseconds of the monotonic clock.
int64_t ks_clnt_now_msec(void);
// The time left until a deadline of the monotonic clock, for poll: 0 when passed, -1 (no limit)
// for a negative deadline.
int ks_clnt_poll_left(int64_t deadline);

// 32 random bits (from the time and the process id when no random bytes can be had).
uint32_t ks_clnt_random32(void);

// Copies the entry's netid and device into the handle (the empty text without an entry).
// FALSE when memory runs out (the handle keeps the empty texts).
bool_t ks_clnt_set_texts(ks_client *cl, const ks_netconfig *nconf);
// Frees the handle's texts that are heap copies.
void ks_clnt_free_texts(ks_client *cl);

// Word positions in a call head: transaction id, direction, RPC version, program, version.
#define KS_CLNT_HEAD_XID 0
#define KS_CLNT_HEAD_PROG 3
#define KS_CLNT_HEAD_VERS 4

// The controls both transports answer alike on a call head (ids, program, version): TRUE
// when the request was one of them, with *result its outcome. xid_bias is what the transport
// adds to the stored id to get the next call's (+1 or -1).
bool_t ks_clnt_head_control(char *head, int32_t xid_bias, u_int request, void *info,
                            bool_t *result);

// Frees the body of a reply's verifier that decoding allocated.
void ks_clnt_free_verf(ks_rpc_msg *reply);
