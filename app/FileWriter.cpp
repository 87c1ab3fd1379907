#include "FileWriter.h"

#include "TextIni.h"

TFileWriter::~TFileWriter() {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TFileWriter::Write(const std::string& path, std::string text) {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    // Only the newest text of a file matters: a write of it that has not
    // started yet takes this text, unless the file is to be removed after it.
    for (auto job = FJobs.rbegin(); job != FJobs.rend(); ++job) {
      if (job->Path != path) continue;
      if (job->Remove) break;
      job->Text = std::move(text);
      return;
    }
  }
  Enqueue(TJob{path, std::move(text), false});
}

void TFileWriter::Remove(const std::string& path) { Enqueue(TJob{path, "", true}); }

void TFileWriter::Enqueue(TJob job) {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FJobs.push_back(std::move(job));
    if (!FThread.joinable()) {
      try {
        FThread = std::thread([this] { Run(); });
      } catch (...) {
        // No thread to be had: do the work here rather than lose it.
        TJob now = std::move(FJobs.back());
        FJobs.pop_back();
        if (now.Remove)
          DeleteFileAndTmp(now.Path);
        else
          WriteFileText(now.Path, now.Text);
        return;
      }
    }
  }
  FWake.notify_one();
}

void TFileWriter::Flush() {
  std::unique_lock<std::mutex> lock(FLock);
  FIdle.wait(lock, [this] { return FJobs.empty() && !FBusy; });
}

void TFileWriter::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
    if (FJobs.empty()) return;  // stopping with nothing left to do
    TJob job = std::move(FJobs.front());
    FJobs.pop_front();
    FBusy = true;
    lock.unlock();
    if (job.Remove)
      DeleteFileAndTmp(job.Path);
    else
      WriteFileText(job.Path, job.Text);
    lock.lock();
    FBusy = false;
    if (FJobs.empty()) FIdle.notify_all();
  }
}
