// The identifier generator: time stamp, per-process counter, process-id bits and the host's
// node bytes (hardware address, else random bytes), settled once per process.
#include <atomic>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks/kvthread.h"
#include "ks/sysutl.h"
#include "tbs/oid.h"

// Guards the counter and the one-time node set-up; holding it defers raised signals.
kvthread_mutex_t tbs_uuid_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(1);

namespace {

uint64_t uuid_counter;               // 0 until the first identifier
std::atomic<int> node_settled{0};    // read before taking the mutex and again under it
int node_unusable;                   // neither a hardware address nor random bytes
uint8_t node_bytes[6];

const int kMsgNoIeeeAddress = 25;    // second catalog

void settle_node(void)
{
    if (node_settled.load(std::memory_order_acquire))
        return;
    kvthread_mutex_lock(&tbs_uuid_crit);
    if (!node_settled.load(std::memory_order_relaxed)) {
        uint8_t addr[SYSUTL_IEEE_HOSTID_SIZE];
        if (sysutl_my_ieee_hostid(addr) == 0) {
            memcpy(node_bytes, addr, 6);
        } else if (sysutl_get_random_bytes(node_bytes, 6) == 0) {
            node_bytes[0] |= 0x80;  // marks a node that is no hardware address
        } else {
            node_unusable = 1;
        }
        node_settled.store(1, std::memory_order_release);
    }
    kvthread_mutex_unlock(&tbs_uuid_crit);
}

}  // namespace

tbs_status_t tbs_uuid_gen(tbs_uuid_t *uuid_out)
{
    uint32_t pid = static_cast<uint32_t>(getpid());
    struct timeval tv;
    gettimeofday(&tv, nullptr);

    uint64_t t = static_cast<uint64_t>(tv.tv_sec) * 10000000ULL +
                 static_cast<uint64_t>(tv.tv_usec) * 10ULL + TBS_UUID_EPOCH_OFFSET;
    uint32_t time_low = static_cast<uint32_t>(t) & 0xFFF00000u;
    uuid_out->time_mid = static_cast<uint16_t>(t >> 32);
    uuid_out->time_hi_and_version = static_cast<uint16_t>(((t >> 48) & 0x0FFF) | 0x1000);

    kvthread_mutex_lock(&tbs_uuid_crit);
    uint64_t value;
    if (uuid_counter == 0)
        uuid_counter = static_cast<uint64_t>(tv.tv_usec);
    else
        uuid_counter++;
    value = uuid_counter;
    kvthread_mutex_unlock(&tbs_uuid_crit);

    time_low |= static_cast<uint32_t>(value & 0x3FFFF) << 2;
    time_low |= pid & 3;
    uuid_out->time_low = time_low;
    uuid_out->clock_seq_low = static_cast<uint8_t>((pid >> 2) & 0xFF);
    uuid_out->clock_seq_hi_and_variant = static_cast<uint8_t>(((pid >> 10) & 0x3F) | 0x80);

    settle_node();
    if (node_unusable) {
        imsg_print(IMSG_ERROR, &_tbs_tbs_msg_table, kMsgNoIeeeAddress);
        return TBS_ST_ERR;
    }
    memcpy(uuid_out->node, node_bytes, 6);
    return TBS_ST_OK;
}
