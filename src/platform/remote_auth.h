// The shared key of remote pipes and the authenticated channel that carries
// their messages.
//
// Both ends hold the same secret in a key file (owned by the user, no access
// for group or others, 16 to 4096 bytes; trailing line ends are ignored). The
// 32-byte key is the BLAKE2b hash of the file's contents; key material is wiped
// from memory when it is no longer needed and never printed.
//
// A channel runs over a connected stream socket. Its handshake is a challenge
// and response: each side sends a fresh random nonce and proves the key by a
// keyed hash over both nonces, the server first; a peer that fails its proof is
// refused. Every later message is sealed with ChaCha20-Poly1305 under a key per
// direction derived from the key and both nonces, with a message counter as
// nonce, so a forged, altered, replayed or reordered message is refused. On the
// socket a message is a 4-byte little-endian length and the sealed bytes.
//
// A deadline (set_deadline) bounds the total time of the reads that follow, so
// that a peer sending its handshake a byte at a time cannot stretch it; the
// socket's own timeouts bound each read.
//
// Codes: NO_ERROR; ERROR_BROKEN_PIPE when the peer went away; ERROR_SEM_TIMEOUT
// when the socket's timeout or the deadline expired; ERROR_ACCESS_DENIED for a failed proof or
// a message that fails authentication (reason in platform_error_text()).
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

inline constexpr size_t REMOTE_KEY_BYTES = 32;
inline constexpr size_t REMOTE_MAX_MESSAGE = 65536;

struct remote_key {
    unsigned char bytes[REMOTE_KEY_BYTES];
    remote_key();
    ~remote_key();
    remote_key(const remote_key &) = delete;
    remote_key &operator=(const remote_key &) = delete;
};

// Reads and checks a key file. ERROR_ACCESS_DENIED (with the reason) for a
// missing, foreign, unprotected, too short or too long file.
unsigned load_remote_key(const char *path, remote_key &key);

class secure_channel {
  public:
    explicit secure_channel(int fd);  // takes the descriptor
    ~secure_channel();
    secure_channel(const secure_channel &) = delete;
    secure_channel &operator=(const secure_channel &) = delete;

    int fd() const { return fd_; }
    // Reads from now on must be done within ms milliseconds in all; 0 lifts it.
    void set_deadline(unsigned ms);
    unsigned client_handshake(const remote_key &key);
    unsigned server_handshake(const remote_key &key);
    unsigned send_message(const void *data, size_t length);
    unsigned recv_message(std::vector<unsigned char> &message);

  private:
    void derive(const remote_key &key, const unsigned char *nc, const unsigned char *ns, bool client);
    unsigned read_exact(unsigned char *p, size_t n);

    int fd_;
    bool ready_ = false;
    unsigned char tx_key_[32];
    unsigned char rx_key_[32];
    unsigned long long tx_count_ = 0;
    unsigned long long rx_count_ = 0;
    bool has_deadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};
};
