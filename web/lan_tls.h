#pragma once
// The one TLS set-up of the process, shared by the HTTPS share server and
// the collaboration transport: a CTR-DRBG seeded from the system's entropy,
// the program's own self-signed certificate and key, and one TLS 1.2 server
// configuration. Set-up runs on the main thread; once it has succeeded it is
// never repeated and its contexts live until the process ends.
//
//   tls_setup -> load_or_create_certificate -> server configuration ready
//
// Files: "cert.pem" and "key.pem" in the folder "lan" of the data folder.
// The folder is made 0700 and key.pem 0600 from the first instant; both files
// are written under temporary names and renamed, so a crash never leaves half
// a key. They are made again only when one of them cannot be opened (or they
// do not belong together); files that exist but do not parse are left alone.

#include <string>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

// Performs the set-up when it has not yet succeeded; true when the server
// configuration is ready, else false with error ("random generator failed",
// "could not create the certificate (N)", "could not load the certificate
// (N)", "TLS setup failed").
bool tls_setup(std::string& error);

// The shared server configuration after tls_setup, or null with error.
const mbedtls_ssl_config* tls_server_config(std::string& error);

// The random source installed in every TLS configuration of the program:
// draws from the set-up's DRBG under one mutex (connection threads draw
// concurrently). Before set-up it fails with the DRBG's "request too big".
int tls_random(void* context, unsigned char* out, size_t length);

// The certificate step of the set-up, with the process's DRBG and contexts.
bool load_or_create_certificate(std::string& error);

// The certificate step on any folder, DRBG and contexts (tests use their own):
// creates folder/lan, loads or makes cert.pem and key.pem, parses them into
// chain and key.
bool load_or_create_certificate_in(const std::string& data_folder, mbedtls_ctr_drbg_context& drbg,
                                   mbedtls_x509_crt& chain, mbedtls_pk_context& key, std::string& error);

// Reads a whole file in binary mode; false only when it cannot be opened.
bool read_whole_file(const std::string& path, std::string& bytes);

// The folder the LAN share keeps its files under: the data folder.
std::string lan_data_dir();

// Makes folder (and not its parents) a private folder: created 0700 when
// missing, set to 0700 when it is ours. False when it is not a real folder
// (a link, a file) or cannot be made.
bool make_private_folder(const std::string& folder);

// The subject of the certificate the program makes.
inline constexpr const char* kLanCertificateSubject = "CN=KORVAN LAN share,O=KORVAN";
