#!/bin/sh
# Makes the certificates for the TLS tests of the WebSocket link in the
# directory given as the only argument:
#   ca.pem                 the authority the tests trust (SSL_CERT_FILE)
#   good.pem, good.key     from ca, for localhost and 127.0.0.1
#   other.pem, other.key   from ca, for another name and address only
#   stranger.pem/.key      for localhost and 127.0.0.1, from an authority
#                          nobody trusts
# Exits with 77 when the openssl command is missing.
set -e
command -v openssl >/dev/null 2>&1 || exit 77
cd "$1"

cat > req.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"
}

make_authority() {  # name common-name
  new_key "$1"
  openssl req -x509 -new -config req.cnf -extensions authority -key "$1.key" \
    -subj "/CN=$2" -days 2 -out "$1.pem"
}

make_server() {  # name authority subject-alt-names
  new_key "$1"
  openssl req -new -config req.cnf -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  printf 'basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\nsubjectAltName = %s\n' \
    "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -days 2 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

make_authority ca "vaskel test authority"
make_authority stranger_ca "vaskel stranger authority"
make_server good ca "DNS:localhost, IP:127.0.0.1"
make_server other ca "DNS:other.invalid, IP:10.11.12.13"
make_server stranger stranger_ca "DNS:localhost, IP:127.0.0.1"
