/*
 * Builds a server-side TLS configuration around a certificate and key that are loaded from disk or
 * generated. tls_setup seeds the random generator first, because a new key, its serial and its
 * signature all draw from it, then obtains the pair and binds it into the configuration that
 * tls_server_config hands out. The contexts sit in one record, which a later tls_setup call
 * rebuilds after a failure and leaves alone after a success. Later random draws go through
 * tls_random, which shares a mutex with the seeding.
 */
#include "web/lan_tls.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/x509_crt.h>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/secure_random.h"

namespace fs = std::filesystem;

namespace {

// The process's one set-up record; never freed (connections may use it
// until the very end).
struct TlsSetup {
    // The generator keeps a pointer to this context for reseeding, so it must live as long as
    // drbg.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt chain;
    mbedtls_pk_context key;
    // Holds pointers to chain and key, not copies, so those two must stay in place as long as the
    // configuration is used.
    mbedtls_ssl_config config;
    // True once the generator is seeded. tls_random refuses to draw before that, and a repeated
    // tls_setup takes it as the sign that there are contexts to free.
    bool initialised = false;
    // Set as the very last step, so a configuration that is only partly filled is never handed
    // out.
    bool ready = false;
};

// The Mbed TLS contexts hold no usable values until tls_setup has run their init calls; only the
// two flags start out defined.
TlsSetup& setup_record() {
    static TlsSetup* record = new TlsSetup;
    return *record;
}

// Guards the generator against concurrent draws and against being replaced during one.
std::mutex drbg_mutex;

constexpr size_t kPemBytes = 4096;
// A list of characters has no terminating zero, so sizeof gives exactly the ten bytes mixed into
// the seed.
constexpr unsigned char kPersonalisation[10] = {'k', 'o', 'r', 'v', 'a', 'n', '-', 'l', 'a', 'n'};

// For example, "load" and -1 give "could not load the certificate (-1)".
std::string code_text(const char* what, int code) {
    return std::string("could not ") + what + " the certificate (" + std::to_string(code) + ")";
}

// Makes a new P-256 key and the self-signed certificate, as PEM texts.
// Returns 0 or the first failing call's Mbed TLS code.
int make_certificate(mbedtls_ctr_drbg_context& drbg, std::string& cert_pem, std::string& key_pem) {
    // The three objects are initialised before the first call that can fail, so the frees at the
    // end are valid on every path. From here on a step runs only while rc is 0.
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    mbedtls_x509write_cert crt;
    mbedtls_x509write_crt_init(&crt);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    unsigned char cert_buffer[kPemBytes] = {};
    unsigned char key_buffer[kPemBytes] = {};

    int rc = mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
    if (rc == 0)
        rc = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key), mbedtls_ctr_drbg_random, &drbg);
    if (rc == 0) {
        // Version 3 is needed for the basic constraints extension added below. Using the same key
        // and name for subject and issuer is what makes the certificate self-signed.
        mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_subject_key(&crt, &key);
        mbedtls_x509write_crt_set_issuer_key(&crt, &key);
        rc = mbedtls_x509write_crt_set_subject_name(&crt, kLanCertificateSubject);
    }
    if (rc == 0) rc = mbedtls_x509write_crt_set_issuer_name(&crt, kLanCertificateSubject);
    // A positive 16-byte serial: the top bit of the first byte is cleared.
    unsigned char serial_bytes[16] = {};
    // The draw has its own result code, which is taken over only when nothing failed before, so
    // the first failure is the one returned.
    const int serial_rc = mbedtls_ctr_drbg_random(&drbg, serial_bytes, sizeof serial_bytes);
    // A first byte of 0xC5 becomes 0x45. With the top bit left set, DER would need an extra zero
    // byte in front to keep the number positive.
    serial_bytes[0] &= 0x7F;
    if (rc == 0) rc = serial_rc;
    if (rc == 0) rc = mbedtls_mpi_read_binary(&serial, serial_bytes, sizeof serial_bytes);
    if (rc == 0) rc = mbedtls_x509write_crt_set_serial(&crt, &serial);
    if (rc == 0) rc = mbedtls_x509write_crt_set_validity(&crt, "20250101000000", "20351231235959");
    // Not a certificate authority; -1 means no path length is given.
    if (rc == 0) rc = mbedtls_x509write_crt_set_basic_constraints(&crt, 0, -1);
    // The signing happens in this call, so every field must be set before it; it takes the
    // generator because an ECDSA signature needs random numbers.
    if (rc == 0) rc = mbedtls_x509write_crt_pem(&crt, cert_buffer, sizeof cert_buffer, mbedtls_ctr_drbg_random, &drbg);
    if (rc == 0) rc = mbedtls_pk_write_key_pem(&key, key_buffer, sizeof key_buffer);
    if (rc == 0) {
        // The writers end their text with a zero byte, which is where assign stops. After a
        // failure the caller's strings keep their old contents.
        cert_pem.assign(reinterpret_cast<const char*>(cert_buffer));
        key_pem.assign(reinterpret_cast<const char*>(key_buffer));
    }
    // The stack copy of the private key is wiped on failure as well.
    mbedtls_platform_zeroize(key_buffer, sizeof key_buffer);
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&crt);
    mbedtls_pk_free(&key);
    return rc;
}

// Writes one PEM file under a temporary name and renames it into place.
void write_pem_file(const fs::path& path, const std::string& text, unsigned mode) {
    // A failure is only logged. The caller goes on with the texts it has in memory, so the share
    // can still run, but the next start may not find the pair.
    ReplacingFile out;
    std::string error;
    if (!open_replacing_file(out, path.string(), error, mode) ||
        !write_replacing_file(out, text.data(), text.size()) || !commit_replacing_file(out, error))
        log_line("[lan] " + error);
}

// Parses both texts; 0 or the failing call's code.
int parse_pair(const std::string& cert_pem, const std::string& key_pem, mbedtls_x509_crt& chain,
               mbedtls_pk_context& key) {
    // Both contexts must already be initialised. They are emptied first because the certificate
    // parser appends to an existing chain and the key parser wants an empty context; this lets the
    // function run twice on the same pair of contexts.
    mbedtls_x509_crt_free(&chain);
    mbedtls_x509_crt_init(&chain);
    mbedtls_pk_free(&key);
    mbedtls_pk_init(&key);
    // PEM parsing wants the terminating zero byte counted.
    int rc = mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(cert_pem.c_str()),
                                    cert_pem.size() + 1);
    // No password is given, so an encrypted key counts as a failure.
    if (rc == 0)
        rc = mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(key_pem.c_str()), key_pem.size() + 1,
                                  nullptr, 0);
    return rc;
}

}  // namespace

// An empty file is a success with empty bytes; when opening fails, bytes is left as it was.
bool read_whole_file(const std::string& path, std::string& bytes) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

std::string lan_data_dir() { return app_data_dir(); }

bool make_private_folder(const std::string& folder) {
    // Creating first and looking only after EEXIST leaves no gap between a check and the creation.
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is refused here instead of passing as its
    // target.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A folder of ours with mode 0755 is tightened to 0700; one owned by another user gives false.
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0700) return ::chmod(folder.c_str(), 0700) == 0;
    return st.st_uid == ::geteuid();
}

bool load_or_create_certificate_in(const std::string& data_folder, mbedtls_ctr_drbg_context& drbg,
                                   mbedtls_x509_crt& chain, mbedtls_pk_context& key, std::string& error) {
    std::error_code ec;
    fs::create_directories(fs::u8path(data_folder), ec);
    const fs::path lan = fs::u8path(data_folder) / "lan";
    if (!make_private_folder(lan.string())) log_line("[lan] could not make the private folder " + lan.string());
    const fs::path cert_path = lan / "cert.pem", key_path = lan / "key.pem";

    std::string cert_pem, key_pem;
    // False as soon as either file cannot be opened, so a certificate without its key leads to a
    // new pair.
    bool loaded = read_whole_file(cert_path.string(), cert_pem) && read_whole_file(key_path.string(), key_pem);
    if (loaded) {
        const int rc = parse_pair(cert_pem, key_pem, chain, key);
        // Returning before anything is written is what keeps files that do not parse untouched.
        if (rc != 0) {
            mbedtls_platform_zeroize(key_pem.data(), key_pem.size());
            error = code_text("load", rc);
            return false;
        }
        // A key that is not the certificate's (a run that ended between the
        // two renames) would fail every handshake: such a pair is made anew.
        if (mbedtls_pk_check_pair(&chain.pk, &key) == 0) {
            mbedtls_platform_zeroize(key_pem.data(), key_pem.size());
            return true;
        }
        log_line("[lan] cert.pem and key.pem do not belong together; making a new pair");
    }

    const int rc = make_certificate(drbg, cert_pem, key_pem);
    if (rc != 0) {
        error = code_text("create", rc);
        return false;
    }
    // The key first: a run that ends between the two renames leaves a pair
    // that does not match, which the next set-up replaces.
    write_pem_file(key_path, key_pem, 0600);
    write_pem_file(cert_path, cert_pem, 0644);
    // Parses the texts in memory and not the files, so it works even when writing them failed.
    const int parsed = parse_pair(cert_pem, key_pem, chain, key);
    mbedtls_platform_zeroize(key_pem.data(), key_pem.size());
    if (parsed != 0) {
        error = code_text("load", parsed);
        return false;
    }
    return true;
}

// Needs a seeded generator and initialised contexts, so tls_setup calls it only after both.
bool load_or_create_certificate(std::string& error) {
    TlsSetup& s = setup_record();
    return load_or_create_certificate_in(lan_data_dir(), s.drbg, s.chain, s.key, error);
}

int tls_random(void*, unsigned char* out, size_t length) {
    std::lock_guard<std::mutex> lock(drbg_mutex);
    TlsSetup& s = setup_record();
    // Checked under the lock, since tls_setup frees and reseeds the generator under the same one.
    if (!s.initialised) return MBEDTLS_ERR_CTR_DRBG_REQUEST_TOO_BIG;
    return mbedtls_ctr_drbg_random(&s.drbg, out, length);
}

bool tls_setup(std::string& error) {
    TlsSetup& s = setup_record();
    if (s.ready) return true;
    {
        std::lock_guard<std::mutex> lock(drbg_mutex);
        // Reached again when an earlier call failed after the seeding. The configuration is freed
        // first because it may point to the key and chain, and the generator before the entropy it
        // draws on.
        if (s.initialised) {
            mbedtls_ssl_config_free(&s.config);
            mbedtls_pk_free(&s.key);
            mbedtls_x509_crt_free(&s.chain);
            mbedtls_ctr_drbg_free(&s.drbg);
            mbedtls_entropy_free(&s.entropy);
        }
        mbedtls_entropy_init(&s.entropy);
        mbedtls_ctr_drbg_init(&s.drbg);
        mbedtls_x509_crt_init(&s.chain);
        mbedtls_pk_init(&s.key);
        mbedtls_ssl_config_init(&s.config);
        // Cleared before seeding, so that after a failed seed tls_random reports an error instead
        // of drawing.
        s.initialised = false;
        if (mbedtls_ctr_drbg_seed(&s.drbg, mbedtls_entropy_func, &s.entropy, kPersonalisation,
                                  sizeof kPersonalisation) != 0) {
            error = "random generator failed";
            return false;
        }
        s.initialised = true;
    }
    if (!load_or_create_certificate(error)) return false;
    // The defaults must be loaded before the random source and the version limit are set, because
    // they fill in the version range too.
    if (mbedtls_ssl_config_defaults(&s.config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0 ||
        mbedtls_ssl_conf_own_cert(&s.config, &s.chain, &s.key) != 0) {
        error = "TLS setup failed";
        return false;
    }
    mbedtls_ssl_conf_rng(&s.config, tls_random, nullptr);
    // Protocol number 3.3 is TLS 1.2.
    mbedtls_ssl_conf_max_version(&s.config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    s.ready = true;
    return true;
}

const mbedtls_ssl_config* tls_server_config(std::string& error) {
    if (!tls_setup(error)) return nullptr;
    return &setup_record().config;
}
