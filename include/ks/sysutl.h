// The system-utility unit: a thin, uniform layer over the host's network and process services.
//
// It gives: socket addresses of both IP families, address look-up with a process-wide IP-version
// choice (KVNE_IP_VERSION), this host's name, host id and Ethernet address, the process umask
// with a scoped temporary change, descriptor flags, pipes and socket ioctls, the NIS domain,
// NFS attribute revalidation of a path, random bytes; child processes run and waited for with
// their output relayed to the message system in GUI mode, the edit-and-apply loop, the
// open-file limit and descriptor closing, the user's shell, a platform description and fsync.
//
// Contract of this layer:
// - The wrappers report failure by their result (TRUE/1, -1, or a look-up's negative EAI code)
//   and leave errno as the system set it; they print nothing unless said so below.
// - Ports are kept as stored in a socket address (network byte order); nothing here converts
//   them. A family other than AF_INET or AF_INET6 gives the stated failure value.
// - This host's name and host id are computed once under sysutl_crit and then read without it;
//   the Ethernet address is looked up once per process (found or failed) under its own lock.
// - The umask calls serialise on one counted mutex. sysutl_set_umask returns holding it (so a
//   temporary umask is never seen by another thread's umask call, and raises against the
//   holding thread wait) until the same thread calls sysutl_restore_umask; a failing set never
//   leaves it held.
// - Child processes: a child closes every descriptor from 3 up before it executes anything, so
//   database files and sockets never leak into it. Every outcome of a child run has a result of
//   its own: a normal exit gives its status (*error 0, or -1 for status 255); an end by a signal
//   gives SYSUTL_CHILD_SIGNALED(signal) (*error -1); a program that could not be executed gives
//   SYSUTL_CHILD_NOT_EXECUTED with the exec's errno in *error (the child reports it through a
//   close-on-exec pipe, so it is never confused with a program that ran and exited 255); a child
//   that could not be created or waited for gives -1 with the failing step's errno in *error.
// - Waiting on descriptors uses poll, never an fd_set, so descriptors past FD_SETSIZE work.
// - Shell command texts built here quote what they interpolate.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include "ks/imsg.h"
#include "ks/kvthread.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Shared state and messages ---------------------------------------------------------------

// Guards the cached host name and host id, the recorded descriptor limit and the shell cache
// (a counted kvthread mutex, static).
extern kvthread_mutex_t sysutl_crit;

// The message table of this unit (catalog "ks_lib", set 14, component "ks/sysutl", 43 texts).
extern const imsg_msg_table_t _sysutl_ks_msg_table;

// Indexes of _sysutl_ks_msg_table used by more than one file.
#define SYSUTL_MSG_CANT_EXEC 0           // "Can't exec \"%s\": %s\n"
#define SYSUTL_MSG_SIGMASK 1             // "Unable to change process signal mask: %s\n"
#define SYSUTL_MSG_SIGSET 2              // "Unable to change signal set: %s\n"
#define SYSUTL_MSG_WAIT_FAILED 3         // "Wait for child process failed: %s\n"
#define SYSUTL_MSG_EXIT_UNEXPECTED 4     // "Child process exited unexpectedly.\n"
#define SYSUTL_MSG_ABORTED_SIGNAL 5      // "Child process aborted with signal %d\n"
#define SYSUTL_MSG_UNKNOWN_USER 6        // "Unknown user name: \"%s\".\n"
#define SYSUTL_MSG_UNKNOWN_GROUP 7       // "Unknown group name: \"%s\".\n"
#define SYSUTL_MSG_SOCKET_RETURNED 24    // "sysutl_socket returned %d\n"
#define SYSUTL_MSG_CONNECT_FAILED 25     // "Connect failed.\n"
#define SYSUTL_MSG_CLNTTCP_NULL 26       // "clnttcp_create returned NULL.\n"
#define SYSUTL_MSG_EDITOR_STATUS 30      // "Running editor \"%s\" resulted in exit status: %d.\n"
#define SYSUTL_MSG_NO_TMPFILE 31         // "Unable to create temporary file: %s.\n"
#define SYSUTL_MSG_NO_WAITER 36          // "Unable to prepare or create thread to wait ..."
#define SYSUTL_MSG_WAITER_WAIT 37        // "Unable to wait for thread to check child process: %s\n"
#define SYSUTL_MSG_GET_UMASK 38          // "Internal error: improper use of sysutl_get_umask()\n"
#define SYSUTL_MSG_SET_UMASK 39          // "Internal error: improper use of sysutl_set_umask()\n"
#define SYSUTL_MSG_NO_GETGROUPLIST 40    // getgrouplist() not available
#define SYSUTL_MSG_GETGROUPLIST 41       // "getgrouplist() failure: ngroups=%d required=%d\n"
#define SYSUTL_MSG_BUFFER_OVERFLOW 42    // "%s buffer overflow.\n"

// ---- Socket addresses ------------------------------------------------------------------------

// The library's own address-family codes (encoded socket addresses).
#define KS_ADDRFAMILY_OTHER 0
#define KS_ADDRFAMILY_IPV4 1
#define KS_ADDRFAMILY_IPV6 2

// A transport address buffer: maximum length, length and the address bytes.
#ifndef KS_NETBUF_DEFINED
#define KS_NETBUF_DEFINED
typedef struct ks_netbuf {
    uint32_t maxlen;
    uint32_t len;
    void *buf;
} ks_netbuf;
#endif

// Size of the numeric host and service texts inside sysutl_sockaddr_to_str.
#define SYSUTL_NUMERIC_TEXT_SIZE 256

// 16 for IPv4, 28 for IPv6, 0 otherwise.
int sysutl_sockaddr_size(const struct sockaddr *sa);
// Store / read the port field as it is (network order): 0, or 1 for another family.
int sysutl_sockaddr_set_port(struct sockaddr *sa, uint16_t port);
int sysutl_sockaddr_get_port(const struct sockaddr *sa, uint16_t *port);
// Zero the address of the family (room for its size is the caller's), port 0 and 127.0.0.1 or
// ::1 (loopback) or the wildcard address (any): 0, or 1 for another family.
int sysutl_sockaddr_loopback_init(int family, struct sockaddr *sa);
int sysutl_sockaddr_any_init(int family, struct sockaddr *sa);
// Copies 16 or 28 bytes by the source's family: 0, or 1.
int sysutl_copy_sockaddr(struct sockaddr *dst, const struct sockaddr *src);
// TRUE when families and the whole addresses (port and all) are equal.
int sysutl_sockaddr_equal(const struct sockaddr *a, const struct sockaddr *b);
// TRUE when families and the 4 or 16 address bytes are equal (port ignored).
int sysutl_sockaddr_host_equal(const struct sockaddr *a, const struct sockaddr *b);
// TRUE for an IPv6 address ::ffff:a.b.c.d.
int sysutl_is_addr_v4mapped(const struct sockaddr *sa);
// For an IPv6 address: its last 4 address bytes into *out (mapped or not); 0, or 1 when not IPv6.
int sysutl_get_v4mapped_addr(const struct sockaddr *sa, struct in_addr *out);
// Writes v4's address into v6 as ::ffff:a.b.c.d and sets v6's family; port, flow information and
// scope of v6 stay as they were. 0.
int sysutl_set_ipv4_as_ipv6mapped(const struct sockaddr_in *v4, struct sockaddr_in6 *v6);
// AF_INET 1, AF_INET6 2, else 0; and back (1 AF_INET, 2 AF_INET6, else 0).
int sysutl_sa_family_to_ks_addrfamily(int family);
int sysutl_ks_addrfamily_to_sa_family(int code);
// "[host]:port" with numeric forms, bounded by size; "<unresolvable address>" for an unknown
// family or a failed conversion. Returns buffer.
char *sysutl_sockaddr_to_str(const struct sockaddr *sa, size_t size, char *buffer);
char *sysutl_netbuf_to_str(const ks_netbuf *netbuf, size_t size, char *buffer);
// Numeric (getnameinfo NI_NUMERICHOST|NI_NUMERICSERV) or named (flags 0) host and service
// texts: 0; a failed conversion puts "<unresolvable numeric address>" in the host buffer and
// gives 1; 1 for an unknown family.
int sysutl_host_numeric(const struct sockaddr *sa, size_t host_size, char *host,
                        size_t service_size, char *service);
int sysutl_host_name(const struct sockaddr *sa, size_t host_size, char *host,
                     size_t service_size, char *service);

// ---- Host look-up and identity ---------------------------------------------------------------

#define SYSUTL_NO_ADDRESS (-4)       // the look-up succeeded but gave no address
#define SYSUTL_CANONICAL_SIZE 256    // buffer of sysutl_host_canonical
#define SYSUTL_HOSTNAME_SIZE 1024
#define SYSUTL_IEEE_HOSTID_SIZE 6

// The address list of a host (numeric first, then by name; family from KVNE_IP_VERSION: 4 IPv4
// only, 6 IPv6 only, else both). 0 with *list (release with freeaddrinfo), else the negative EAI
// code, or SYSUTL_NO_ADDRESS. socket_type 0 means any.
int sysutl_host_addr(const char *host, const char *service, int socket_type,
                     struct addrinfo **list);
// The same for numeric host text only, no service, any socket type.
int sysutl_host_addr_numeric(const char *host, struct addrinfo **list);
// The canonical name into SYSUTL_CANONICAL_SIZE bytes: 0; else 1 with
// "<unresolvable canonical name>". A null host is a fatal assertion.
int sysutl_host_canonical(const char *host, char *buffer);
// This host's name ("UnknownHost" when it cannot be had); never null, kept for the process.
const char *sysutl_myhostname(void);
// The system's host id, kept for the process.
uint32_t sysutl_myhostid(void);
// The 6-byte Ethernet address of this host ("eth0" first, else the first interface with one):
// 0, or 1 with 6 zero bytes (no such interface, as in most containers). Looked up once.
int sysutl_my_ieee_hostid(uint8_t address[SYSUTL_IEEE_HOSTID_SIZE]);
// The NIS default domain (a pointer the system keeps): FALSE, or TRUE on failure.
int sysutl_get_host_domain_name(char **domain);

// ---- Descriptors and sockets (TRUE on failure unless said otherwise) -------------------------

int sysutl_set_socket_nonblocking(int fd, int on);
int sysutl_set_cloexec_file(int fd, int on);
int sysutl_accept(int socket, struct sockaddr *address, socklen_t *length);  // accept's result
int sysutl_socket_bytes_ready(int fd, int *count);
// Owner the process and asynchronous notification on (SIGIO); and back (owner 0, off).
int sysutl_set_socket_interrupting(int fd);
int sysutl_clear_socket_interrupting(int fd);
// pipe(); close-on-exec on the read end when flag is non-zero, else on the write end. On any
// failure both ends are closed and set to -1 and the result is 1; else 0.
int sysutl_pipe(int flag, int fds[2]);
int sysutl_pipe_close(int fd);
// Number of descriptors present in the first nfds (at most FD_SETSIZE) of a descriptor set.
int sysutl_fd_set_popcount(const fd_set *set, int nfds);
// Seconds * 1,000,000 + microseconds of now, cut to 32 bits.
int32_t sysutl_sock_port_uniquifier(void);
// The soft descriptor limit recorded by sysutl_get_max_fds (0 before it ran, INT64_MAX for no
// limit): 0.
int sysutl_get_proc_fds(int64_t *limit);
int sysutl_init_security(void);  // 0

// ---- Umask ----------------------------------------------------------------------------------

// Snapshot of the process umask (once; called by ks_system_init).
void sysutl_umask_init(void);
// The believed umask: 0, or 1 (message 38) before a snapshot or initialisation.
int sysutl_get_umask(uint32_t *mask);
// Sets the process umask once (mask, or-ed with the believed one when add_current): 0, or 1 when
// already initialised.
int sysutl_initialize_umask(int add_current, uint32_t mask);
// A scoped temporary umask: 0 with the umask mutex held until sysutl_restore_umask by the same
// thread; 1 (message 39, nothing held) before a snapshot or while one is in force.
int sysutl_set_umask(uint32_t mask);
void sysutl_restore_umask(void);

// ---- Files and random bytes -----------------------------------------------------------------

// Makes an NFS client revalidate what it has cached for a path (the nearest existing directory
// of it). The result is 0 when something was revalidated, 1 otherwise; callers may ignore it.
int sysutl_nfs_flush(const char *path);
// The lock-file step: create, lock, unlock and remove a uniquely named file in the directory.
int sysutl_nfs_lock(const char *directory);
#define SYSUTL_RANDOM_MAX 32
// n bytes (at most 32) from /dev/urandom: 0, or 1.
int sysutl_get_random_bytes(void *buffer, int n);

// ---- Child processes ------------------------------------------------------------------------

// Listener events.
#define SYSUTL_EVENT_START 1  // just before the child is created, value 0
#define SYSUTL_EVENT_TICK 2   // each interval (or interrupted relay wait) while it runs
#define SYSUTL_EVENT_END 3    // at the end, value the *error the caller receives

typedef void (*sysutl_listener_fn)(int event, void *user_data, int32_t value);

// Optional listener of a child run. A null callback is allowed; its interval still paces the
// output relay.
typedef struct sysutl_listener {
    sysutl_listener_fn callback;
    void *user_data;
    int32_t interval;  // milliseconds
} sysutl_listener_t;

// Shared by a child run and its waiter thread.
typedef struct sysutl_child_wait {
    int32_t pid;
    kvthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t status;      // wait status
    int32_t wait_errno;  // error number of the wait
    int32_t failed;      // 0, or -1 when waitpid failed
    int32_t done;
} sysutl_child_wait_t;

// Results of a child run other than an exit status.
#define SYSUTL_CHILD_NOT_EXECUTED (-2)             // exec failed; *error is its errno
#define SYSUTL_CHILD_SIGNALED(sig) (256 + (sig))    // ended by signal sig; *error -1
#define SYSUTL_CHILD_IS_SIGNALED(result) ((result) > 256)
#define SYSUTL_CHILD_SIGNAL(result) ((result) - 256)

// Runs a child and waits for it (results as in the contract above). argv_mode non-zero: program
// is executed with argv (execv); else program is a command text run by "/bin/sh" "-c". The
// listener (may be null) hears SYSUTL_EVENT_START, SYSUTL_EVENT_TICK every interval and
// SYSUTL_EVENT_END with the *error value.
int sysutl_invoke_general_redirect_with_listener(int argv_mode, const char *program,
                                                 char *const argv[],
                                                 const sysutl_listener_t *listener, int *error);
int sysutl_invoke_general_redirect(int argv_mode, const char *program, char *const argv[],
                                   int *error);
int sysutl_invokev_redirect(const char *program, char *const argv[], int *error);
int sysutl_system_redirect_with_listener(const char *command, const sysutl_listener_t *listener,
                                         int *error);
int sysutl_system_redirect(const char *command, int *error);
// Creates the child (kvthread_fork type 1); in GUI mode its standard output and error go through
// pipes that the parent relays until both are closed. The pid in the parent, 0 in the child,
// -1 on failure. interval (may be null) receives the relay's wait interval.
pid_t sysutl_fork_redirect_with_listener(const sysutl_listener_t *listener,
                                         struct timeval *interval);
pid_t sysutl_fork_redirect(void);
// The output relay: reads both pipes (-1: not watched) with poll until each reaches end of file;
// each line becomes one message (index 7 of _ks_ks_msg_table): information for standard output,
// error continuation for standard error. A line longer than 4,095 bytes goes in pieces, a last
// line without newline at end of file. The listener is told SYSUTL_EVENT_TICK every interval.
void sysutl_redirect_select_loop(int out_fd, int err_fd, const sysutl_listener_t *listener,
                                 struct timeval *interval);
// The waiter thread's body; argument a sysutl_child_wait_t.
void *sysutl_pid_waiter(void *record);
int sysutl_system_no_window(const char *command);  // system()

// ---- Editing --------------------------------------------------------------------------------

#define SYSUTL_EDIT_CMD_SIZE 1024
// Apply function of the edit loop: 0 when the file was applied.
typedef int (*sysutl_apply_fn)(void *argument, const char *file);
// "cd /tmp; <editor> <file>" within SYSUTL_EDIT_CMD_SIZE bytes; the file name is quoted for the
// shell, the editor is the user's own command text. Returns buffer.
char *sysutl_format_edit_cmd(char *buffer, const char *editor, const char *file);
int sysutl_edit_and_apply_until_ok(const char *file, const char *component,
                                   const char *confirm_prompt, int confirm_default,
                                   const char *retry_prompt, int retry_default,
                                   void *apply_argument, sysutl_apply_fn apply);
int sysutl_edit_content_from_imsg_list_and_apply_until_ok(imsg_list_t *list,
                                                         const char *component,
                                                         const char *confirm_prompt,
                                                         const char *retry_prompt,
                                                         void *apply_argument,
                                                         sysutl_apply_fn apply);

// ---- Descriptor limit, shell, platform, fsync -----------------------------------------------

#define SYSUTL_FDS_TARGET 16384
// Sets the soft open-file limit to min(hard, 16,384) unless it is exactly 16,384; records the
// soft limit found; returns sysconf(_SC_OPEN_MAX) afterwards. Called by ks_system_init.
long sysutl_get_max_fds(void);
// Closes every descriptor numbered first or above.
void sysutl_close_fds(int first);
#define SYSUTL_SHELL_PATH_SIZE 1024
#define SYSUTL_SHELL_NAME_SIZE 256
// The user's shell (SHELL unless ignore_environment, else /bin/sh), kept for the process: path
// (SYSUTL_SHELL_PATH_SIZE), name (SYSUTL_SHELL_NAME_SIZE) and the one-command option "-c"; each
// out argument may be null. 0, or 1 when SHELL was too long or its name did not fit.
int sysutl_get_shell_info(char *path, char *name, const char **option, int ignore_environment);
#define SYSUTL_PLATFORM_SIZE 256
// "sysname release (machine)" into SYSUTL_PLATFORM_SIZE bytes: 0; "UNKNOWN_HW_PLATFORM" and -1.
int sysutl_platform_description(char *buffer);
int sysutl_fsync(int fd);
int sysutl_fsync_fptr(FILE *stream);

#ifdef __cplusplus
}
#endif
