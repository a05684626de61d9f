#!/usr/bin/python3
"""A throw-away certificate authority for the fake HTTPS servers, made with the `openssl` command.

    test_ca.py FOLDER HOST [HOST ...]

writes into FOLDER (created if missing, owner-only):

    ca.pem       the authority's certificate: what a client is told to trust
    ca.key       its private key
    server.pem   a server certificate for the HOSTs (subject alternative names), signed by the CA
    server.key   its private key

and prints the path of ca.pem. Keys are P-256, certificates last two days. Importable:
make_certificates(folder, hosts) returns a Certificates record with the four paths.
"""
import os
import secrets
import subprocess
import sys
from collections import namedtuple

OPENSSL = "/usr/bin/openssl"

Certificates = namedtuple("Certificates", ["ca_file", "ca_key", "cert_file", "key_file"])


def _run(args, cwd):
    done = subprocess.run([OPENSSL, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("openssl " + args[0] + " failed: " +
                           done.stderr.decode("utf-8", "replace"))


def make_certificates(folder, hosts):
    if not hosts:
        raise ValueError("a server certificate needs at least one host name")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run(["req", "-x509", "-new", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
          "-subj", "/CN=Tarnwick test authority",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    _run(["req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
          "-subj", "/CN=" + hosts[0]], folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=" + ",".join("DNS:" + host for host in hosts) + "\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectKeyIdentifier=hash\n"
                  "authorityKeyIdentifier=keyid\n")
    _run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
          "-set_serial", "0x" + secrets.token_hex(16), "-days", "2", "-extfile", "server.ext",
          "-out", "server.pem"], folder)
    return Certificates(*(os.path.join(folder, name)
                          for name in ("ca.pem", "ca.key", "server.pem", "server.key")))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: test_ca.py FOLDER HOST [HOST ...]\n")
        return 2
    print(make_certificates(argv[1], argv[2:]).ca_file)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
