#!/usr/bin/env bash
# Makes the TLS client tests' certificates with the openssl command, fresh for each test
# run, into the directory given:
#   ca.pem / ca.der        the test CA (installed in the prefix's machine ROOT store)
#   good.pem / good.key    server certificate for localhost, 127.0.0.1 and BASE.1..8
#   other.pem / other.key  server certificate from the same CA for another name only
#   rogue.pem / rogue.key  server certificate for the good names from a CA nobody trusts
#   expired.pem / .key     server certificate for the good names from the test CA, its
#                          validity ended a day before it was made
#   base.txt               BASE: "127.X.Y", picked at random for the run, for the tests
#                          whose servers need a fixed port (other runs on this machine
#                          pick other addresses)
# Each certificate file holds the server certificate and then its CA (the chain sent).
set -euo pipefail
out=${1:?usage: make_tls_certs.sh DIR}
mkdir -p "$out"
cd "$out"
rm -f ./*.pem ./*.key ./*.der ./*.srl ./*.ext ./*.csr base.txt

days=3
ca() { # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$1-ca.key" -out "$1-ca.pem" 2>/dev/null
}
leaf() { # name ca common-name subject-alt-names [days]
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$3" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$4" >"$1.ext"
  openssl x509 -req -sha256 -days "${5:-$days}" -in "$1.csr" -CA "$2-ca.pem" -CAkey "$2-ca.key" \
    -CAcreateserial -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  cat "$1.crt" "$2-ca.pem" >"$1.pem"
  rm -f "$1.csr" "$1.crt" "$1.ext"
}

ca test "/O=Cryvantis tests/CN=Cryvantis Test CA"
ca rogue "/O=Cryvantis tests/CN=Cryvantis Rogue CA"
base="127.$((RANDOM % 100 + 100)).$((RANDOM % 254 + 1))"
good_names=DNS:localhost,IP:127.0.0.1
for i in 1 2 3 4 5 6 7 8; do good_names="$good_names,IP:$base.$i"; done
leaf good test localhost "$good_names"
leaf other test other.example.invalid DNS:other.example.invalid
leaf rogue rogue localhost "$good_names"
# A negative validity: valid from now until a day ago, so expired at once (the
# command has no start date of its own to set).
leaf expired test localhost "$good_names" -1
cp test-ca.pem ca.pem
openssl x509 -in ca.pem -outform der -out ca.der
rm -f ./*-ca.key ./*.srl rogue-ca.pem test-ca.pem
echo "$base" >base.txt
echo "certificates in $out (fixed-port servers on $base.*)"
