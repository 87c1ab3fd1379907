// Serving TLS directly: the server's policy, its certificate chain and key,
// and a word of warning when the key is not kept private.
#pragma once

#include <string>

#include "ServerSettings.h"

namespace boost::asio::ssl {
class context;
}

// The certificate chain and its key, with our policy. False, with a sentence
// for the operator in error, when they cannot be used.
bool LoadTls(boost::asio::ssl::context& context, const TServerSettings& s, std::string& error);
// The same check without a context to keep: true when there are no TLS
// files to serve, or when LoadTls would take them.
bool TlsFilesServe(const TServerSettings& s, std::string& error);
// A warning when users other than the server's can read its private key;
// empty when none.
std::string KeyExposure(const std::string& path);
