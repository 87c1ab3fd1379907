// A plain round-robin TCP balancer for tests, as nginx's stream proxy would
// stand in front of several server nodes: each new client connection goes
// to the next node that accepts it, bytes are copied both ways, and when
// either side closes the other is closed too. No sticky sessions: a client
// that reconnects lands wherever the turn has come to.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace srvtest {

class TTcpBalancer {
public:
  explicit TTcpBalancer(std::vector<int32_t> ports) : Ports(std::move(ports)) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(Listener, 64) == 0 &&
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      Port = ntohs(a.sin_port);
    Thread = std::thread([this] { Run(); });
  }
  ~TTcpBalancer() {
    Stop = true;
    Thread.join();
    for (const TPair& p : Pairs) {
      close(p.Client);
      close(p.Node);
    }
    close(Listener);
  }
  TTcpBalancer(const TTcpBalancer&) = delete;
  TTcpBalancer& operator=(const TTcpBalancer&) = delete;

  int32_t Port = 0;
  // Which node each client connection went to, in the order they came.
  std::vector<size_t> Chosen() {
    std::lock_guard lock(Guard);
    return ChosenSoFar;
  }

private:
  struct TPair {
    int Client, Node;
  };

  static int Connect(int32_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    close(fd);
    return -1;
  }

  void Accept() {
    const int client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    for (size_t tries = 0; tries < Ports.size(); ++tries) {
      const size_t node = Next++ % Ports.size();
      const int fd = Connect(Ports[node]);
      if (fd < 0) continue;  // that node is down: the next one
      Pairs.push_back({client, fd});
      std::lock_guard lock(Guard);
      ChosenSoFar.push_back(node);
      return;
    }
    close(client);
  }

  // Copies what one side has to the other; false when the pair is done.
  static bool Copy(int from, int to) {
    char buf[16384];
    const ssize_t n = recv(from, buf, sizeof buf, 0);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  void Run() {
    while (!Stop) {
      std::vector<pollfd> fds{{Listener, POLLIN, 0}};
      for (const TPair& p : Pairs) {
        fds.push_back({p.Client, POLLIN, 0});
        fds.push_back({p.Node, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      const size_t polled = Pairs.size();
      if (fds[0].revents) Accept();  // a new pair goes after the polled ones
      std::vector<TPair> kept;
      for (size_t i = 0; i < Pairs.size(); ++i) {
        const TPair p = Pairs[i];
        bool alive = true;
        if (i < polled && fds[1 + 2 * i].revents) alive = Copy(p.Client, p.Node);
        if (alive && i < polled && fds[2 + 2 * i].revents) alive = Copy(p.Node, p.Client);
        if (alive) {
          kept.push_back(p);
        } else {
          close(p.Client);
          close(p.Node);
        }
      }
      Pairs = std::move(kept);
    }
  }

  const std::vector<int32_t> Ports;
  int Listener = -1;
  std::atomic<bool> Stop{false};
  std::vector<TPair> Pairs;
  size_t Next = 0;
  std::mutex Guard;
  std::vector<size_t> ChosenSoFar;
  std::thread Thread;
};

}  // namespace srvtest
