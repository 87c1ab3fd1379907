// A thread's doorbell: other threads ring it, and the thread waits on it
// together with a socket, so that one poll() notices new work, a stop or
// the peer closing the socket.
#pragma once

class TWakeFd {
public:
  enum TWoken { wkRung, wkReadable, wkTimeout };

  TWakeFd();
  ~TWakeFd();
  TWakeFd(const TWakeFd&) = delete;
  TWakeFd& operator=(const TWakeFd&) = delete;

  // From any thread; rings stay rung until Clear.
  void Ring();
  void Clear();
  // Until rung, the socket readable (or closed), or timeoutMs (-1: none)
  // passed. fd < 0: the bell only. A ring wins over a readable socket.
  TWoken Wait(int fd, int timeoutMs);

private:
  int Fd;
};
