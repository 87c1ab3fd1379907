// A test suite with certificates made for it: net/make_certs.sh writes an
// authority and certificates for the names the tests use into a folder of
// the suite's own, and SSL_CERT_FILE points at the authority so that the
// program's links trust it. Both are undone when the suite ends; without
// the openssl command every test of the suite is skipped.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TTestCertsSuite : public testing::Test {
protected:
  static void MakeCerts(const std::string& scriptDir, const char* folderPrefix) {
    std::string pattern = std::string("/tmp/") + folderPrefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    Dir = pattern;
    const int rc = std::system(("sh '" + scriptDir + "/make_certs.sh' '" + Dir + "' >/dev/null 2>&1").c_str());
    NoOpenssl = WIFEXITED(rc) && WEXITSTATUS(rc) == 77;
    Ready = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    if (const char* old = std::getenv("SSL_CERT_FILE")) OldCertFile = old;
    setenv("SSL_CERT_FILE", (Dir + "/ca.pem").c_str(), 1);
  }
  static void RemoveCerts() {
    if (OldCertFile.empty())
      unsetenv("SSL_CERT_FILE");
    else
      setenv("SSL_CERT_FILE", OldCertFile.c_str(), 1);
    std::error_code ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
    Dir.clear();
  }
  void SetUp() override {
    if (NoOpenssl) GTEST_SKIP() << "the openssl command is missing";
    ASSERT_TRUE(Ready) << "making the test certificates failed";
  }
  static std::string In(const std::string& name) { return Dir + "/" + name; }

  static inline std::string Dir;
  static inline std::string OldCertFile;
  static inline bool NoOpenssl = false;
  static inline bool Ready = false;
};
