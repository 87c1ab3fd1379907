// Writes and deletes the program's small files on a background thread, in
// the order asked, so that saving after every move (which syncs the file to
// disk) never holds up a frame.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class TFileWriter {
public:
  TFileWriter() = default;
  // Finishes everything queued before returning: nothing asked is lost.
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  // Writes the file atomically (WriteFileText). A write of the same file
  // still waiting in the queue (and not followed by its removal) just takes
  // the newer text.
  void Write(const std::string& path, std::string text);
  // Deletes the file and its ".tmp" companion (DeleteFileAndTmp).
  void Remove(const std::string& path);
  // Waits until everything queued so far is done.
  void Flush();

private:
  struct TJob {
    std::string Path;
    std::string Text;
    bool Remove = false;
  };
  void Enqueue(TJob job);
  void Run();

  std::mutex FLock;
  std::condition_variable FWake;  // work queued or stopping
  std::condition_variable FIdle;  // the queue ran empty
  std::deque<TJob> FJobs;
  bool FBusy = false;
  bool FStop = false;
  std::thread FThread;
};
