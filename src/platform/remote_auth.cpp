// Shared-key authentication and sealed messages of remote pipes (libsodium).
#include "platform/remote_auth.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os2_codes.h"

namespace {

// Two ends that hold the same key file prove it to each other over a socket and then exchange
// encrypted, numbered messages. load_remote_key reduces the file to a fixed-size key; the client
// and server handshakes swap random nonces and keyed hashes over them, and both finish in derive,
// which sets the two direction keys and ready_. Until then send_message and recv_message refuse.
// Each direction counts its messages to form the cipher nonce, so both ends must process every
// message in order.
const unsigned char MAGIC[4] = {'V', 'G', 'R', '1'};
constexpr size_t NONCE_BYTES = 32;
constexpr size_t TAG_BYTES = 32;
constexpr size_t MIN_KEY_FILE = 16;
constexpr size_t MAX_KEY_FILE = 4096;

void ensure_sodium() {
    static const int ready = sodium_init();  // thread-safe, idempotent
    (void)ready;
}

// Keyed hash of a label and both nonces: the proofs and the direction keys.
void keyed_hash(unsigned char out[32], const unsigned char *key, const char *label, const unsigned char *nc,
                const unsigned char *ns) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, key, REMOTE_KEY_BYTES, 32);
    // The + 1 hashes the label's terminator too, which marks where the label ends and the nonces
    // begin. Both ends must feed label, client nonce and server nonce in this order, or their
    // results differ.
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char *>(label), strlen(label) + 1);
    crypto_generichash_update(&st, nc, NONCE_BYTES);
    crypto_generichash_update(&st, ns, NONCE_BYTES);
    crypto_generichash_final(&st, out, 32);
    sodium_memzero(&st, sizeof st);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a vanished peer into
// EPIPE, hence ERROR_BROKEN_PIPE, instead of a SIGPIPE that would end the process. The channel's
// deadline does not apply here.
unsigned write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return os2_code_from_errno(errno);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return NO_ERROR;
}

void make_nonce(unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES], unsigned long long count) {
    memset(nonce, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
    // The count goes in little-endian after four zero bytes: 258 gives nonce[4] = 2 and nonce[5] =
    // 1. Sender and receiver must build it identically.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(count >> (8 * i));
}

}  // namespace

remote_key::remote_key() { memset(bytes, 0, sizeof bytes); }
remote_key::~remote_key() { sodium_memzero(bytes, sizeof bytes); }

unsigned load_remote_key(const char *path, remote_key &key) {
    ensure_sodium();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_platform_error("cannot open the key file %s: %s", path, strerror(errno));
        return ERROR_ACCESS_DENIED;
    }
    struct stat st;
    const char *problem = nullptr;
    // Checking the open descriptor rather than the path ties the answers to the very file that is
    // read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = "it is not a regular file";
    else if (st.st_uid != geteuid())
        problem = "it belongs to another user";
    else if ((st.st_mode & 077) != 0)
        problem = "it is open to group or others (its mode must be 0600)";
    if (problem) {
        close(fd);
        set_platform_error("refusing the key file %s: %s", path, problem);
        return ERROR_ACCESS_DENIED;
    }
    // The extra byte lets n pass the limit: 4097 bytes without a line end to strip are refused,
    // while 4096 plus a final newline shrink to 4096 and are accepted.
    unsigned char buf[MAX_KEY_FILE + 1];
    size_t n = 0;
    while (n < sizeof buf) {
        ssize_t r = read(fd, buf + n, sizeof buf - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<size_t>(r);
    }
    close(fd);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
    unsigned rc = NO_ERROR;
    if (n < MIN_KEY_FILE || n > MAX_KEY_FILE) {
        set_platform_error("refusing the key file %s: it must hold 16 to 4096 bytes of secret", path);
        rc = ERROR_ACCESS_DENIED;
    } else {
        // An unkeyed hash brings a secret of any accepted length to REMOTE_KEY_BYTES. On a refusal
        // key keeps its previous contents.
        crypto_generichash(key.bytes, REMOTE_KEY_BYTES, buf, n, nullptr, 0);
    }
    sodium_memzero(buf, sizeof buf);
    return rc;
}

secure_channel::secure_channel(int fd) : fd_(fd) {
    ensure_sodium();
    memset(tx_key_, 0, sizeof tx_key_);
    memset(rx_key_, 0, sizeof rx_key_);
}

// The channel owns the descriptor, so a holder that copied its number, as np_pipe does, must not
// close it again.
secure_channel::~secure_channel() {
    sodium_memzero(tx_key_, sizeof tx_key_);
    sodium_memzero(rx_key_, sizeof rx_key_);
    if (fd_ >= 0) close(fd_);
}

// The deadline is one fixed moment, not a limit per read: with 5000, a peer that sends a byte
// every second still runs out after five seconds. Zero turns it off.
void secure_channel::set_deadline(unsigned ms) {
    has_deadline_ = ms != 0;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

unsigned secure_channel::read_exact(unsigned char *p, size_t n) {
    while (n > 0) {
        if (has_deadline_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ -
                                                                              std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            // Less than a whole millisecond left rounds down to 0 and counts as expired, without
            // polling.
            int ready = left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                set_platform_error("a remote peer took too long");
                return ERROR_SEM_TIMEOUT;
            }
        }
        ssize_t r = recv(fd_, p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return os2_code_from_errno(errno);
        }
        // The peer closed before n bytes arrived, even if part of them did.
        if (r == 0) return ERROR_BROKEN_PIPE;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return NO_ERROR;
}

void secure_channel::derive(const remote_key &key, const unsigned char *nc, const unsigned char *ns, bool client) {
    // The roles swap the two labels, so the client's sending key equals the server's receiving key
    // and the directions never share one.
    keyed_hash(client ? tx_key_ : rx_key_, key.bytes, "vorngate c2s", nc, ns);
    keyed_hash(client ? rx_key_ : tx_key_, key.bytes, "vorngate s2c", nc, ns);
    ready_ = true;
}

unsigned secure_channel::client_handshake(const remote_key &key) {
    unsigned char hello[sizeof MAGIC + NONCE_BYTES];
    memcpy(hello, MAGIC, sizeof MAGIC);
    unsigned char *nc = hello + sizeof MAGIC;
    randombytes_buf(nc, NONCE_BYTES);
    if (unsigned rc = write_all(fd_, hello, sizeof hello)) return rc;

    unsigned char answer[NONCE_BYTES + TAG_BYTES];
    if (unsigned rc = read_exact(answer, sizeof answer)) return rc;
    const unsigned char *ns = answer;
    unsigned char expect[TAG_BYTES];
    keyed_hash(expect, key.bytes, "vorngate server", nc, ns);
    // crypto_verify_32 compares in constant time, so its duration does not show how many bytes
    // matched.
    bool proven = crypto_verify_32(expect, answer + NONCE_BYTES) == 0;
    sodium_memzero(expect, sizeof expect);
    if (!proven) {
        set_platform_error("the server did not prove the shared key (the key files differ)");
        return ERROR_ACCESS_DENIED;
    }
    // The client sends its own proof only after the server's has checked out. Its different label
    // keeps the server's proof from being sent back as the client's.
    unsigned char proof[TAG_BYTES];
    keyed_hash(proof, key.bytes, "vorngate client", nc, ns);
    unsigned rc = write_all(fd_, proof, sizeof proof);
    sodium_memzero(proof, sizeof proof);
    if (rc) return rc;
    derive(key, nc, ns, true);
    return NO_ERROR;
}

unsigned secure_channel::server_handshake(const remote_key &key) {
    unsigned char hello[sizeof MAGIC + NONCE_BYTES];
    if (unsigned rc = read_exact(hello, sizeof hello)) return rc;
    if (memcmp(hello, MAGIC, sizeof MAGIC) != 0) {
        set_platform_error("a remote peer does not speak the pipe protocol");
        return ERROR_ACCESS_DENIED;
    }
    // nc and ns point into the hello and answer buffers, which must stay unchanged until derive
    // has used them.
    const unsigned char *nc = hello + sizeof MAGIC;
    unsigned char answer[NONCE_BYTES + TAG_BYTES];
    unsigned char *ns = answer;
    randombytes_buf(ns, NONCE_BYTES);
    keyed_hash(answer + NONCE_BYTES, key.bytes, "vorngate server", nc, ns);
    if (unsigned rc = write_all(fd_, answer, sizeof answer)) return rc;

    unsigned char proof[TAG_BYTES], expect[TAG_BYTES];
    if (unsigned rc = read_exact(proof, sizeof proof)) return rc;
    keyed_hash(expect, key.bytes, "vorngate client", nc, ns);
    bool proven = crypto_verify_32(expect, proof) == 0;
    sodium_memzero(expect, sizeof expect);
    if (!proven) {
        set_platform_error("a remote client did not prove the shared key");
        return ERROR_ACCESS_DENIED;
    }
    derive(key, nc, ns, false);
    return NO_ERROR;
}

unsigned secure_channel::send_message(const void *data, size_t length) {
    if (!ready_) return ERROR_ACCESS_DENIED;
    if (length > REMOTE_MAX_MESSAGE) return ERROR_INVALID_PARAMETER;
    std::vector<unsigned char> frame(4 + length + crypto_aead_chacha20poly1305_IETF_ABYTES);
    // The header counts ciphertext plus tag but not itself: 5 data bytes make a 25-byte frame
    // whose header holds 21, low byte first.
    uint32_t sealed = static_cast<uint32_t>(frame.size() - 4);
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<unsigned char>(sealed >> (8 * i));
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    // The count advances for each message, as a nonce must not repeat under one key. It also moves
    // when the write then fails.
    make_nonce(nonce, tx_count_++);
    unsigned long long out_len = 0;
    // The length header is bound in as associated data.
    crypto_aead_chacha20poly1305_ietf_encrypt(frame.data() + 4, &out_len, static_cast<const unsigned char *>(data),
                                              length, frame.data(), 4, nullptr, nonce, tx_key_);
    return write_all(fd_, frame.data(), frame.size());
}

unsigned secure_channel::recv_message(std::vector<unsigned char> &message) {
    if (!ready_) return ERROR_ACCESS_DENIED;
    unsigned char head[4];
    if (unsigned rc = read_exact(head, sizeof head)) return rc;
    uint32_t sealed = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                      static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    // Checked before allocating, so a peer cannot demand an arbitrarily large buffer. The lower
    // bound keeps the subtraction for message.resize from wrapping; a sealed length of exactly the
    // tag size is an empty message.
    if (sealed < crypto_aead_chacha20poly1305_IETF_ABYTES ||
        sealed > REMOTE_MAX_MESSAGE + crypto_aead_chacha20poly1305_IETF_ABYTES) {
        set_platform_error("a remote peer sent a malformed message");
        return ERROR_ACCESS_DENIED;
    }
    std::vector<unsigned char> body(sealed);
    if (unsigned rc = read_exact(body.data(), body.size())) return rc;
    message.resize(sealed - crypto_aead_chacha20poly1305_IETF_ABYTES);
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    make_nonce(nonce, rx_count_++);
    unsigned long long out_len = 0;
    // The tag covers the header and depends on the nonce, so an altered length or a message that
    // is repeated, dropped or out of order fails here, and the caller gets an empty vector.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(message.data(), &out_len, nullptr, body.data(), body.size(), head,
                                                  4, nonce, rx_key_) != 0) {
        message.clear();
        set_platform_error("a remote message failed authentication");
        return ERROR_ACCESS_DENIED;
    }
    message.resize(static_cast<size_t>(out_len));
    return NO_ERROR;
}
