/*
 * Rings add up in an eventfd's counter, which Wait polls beside the socket without reading it, so
 * a ring lasts until Clear.
 */
#include "WakeFd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

TWakeFd::TWakeFd() : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (Fd < 0) throw std::runtime_error("eventfd failed");
}

TWakeFd::~TWakeFd() { close(Fd); }

void TWakeFd::Ring() {
  const uint64_t one = 1;
  // Only fails when the counter is full, and then it is rung already.
  [[maybe_unused]] const ssize_t n = write(Fd, &one, sizeof one);
}

void TWakeFd::Clear() {
  uint64_t count = 0;
  // One read zeroes the counter, however many rings it holds; with none, EFD_NONBLOCK makes it
  // return at once.
  [[maybe_unused]] const ssize_t n = read(Fd, &count, sizeof count);
}

TWakeFd::TWoken TWakeFd::Wait(int fd, int timeoutMs) {
  pollfd fds[2] = {{Fd, POLLIN, 0}, {fd, POLLIN, 0}};
  int n = 0;
  do n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return wkTimeout;
  if (fds[0].revents) return wkRung;
  // The bell is quiet, so the socket woke poll, perhaps with only POLLHUP or POLLERR.
  return wkReadable;
}
