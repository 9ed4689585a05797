// The certificate step: what a new certificate holds (read back by openssl),
// the private folder and key file, the same certificate on a second run, a
// missing key that makes both anew, and a garbage certificate left alone.

#include "web/lan_tls.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <mbedtls/entropy.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_data_folder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Works on its own generator, contexts and temporary folder, so the process-wide record stays out
// of these tests. data must be declared before lan, which is built from its path.
struct CertificateFiles : ::testing::Test {
    TempDir data;
    fs::path lan = data.path / "lan";
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt chain;
    mbedtls_pk_context key;

    void SetUp() override {
        // The contexts are initialised before the assertion, because TearDown runs even when SetUp
        // fails and frees all four.
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_x509_crt_init(&chain);
        mbedtls_pk_init(&key);
        ASSERT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);
    }
    void TearDown() override {
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&chain);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    // May be called repeatedly in one test: the certificate step empties chain and key before it
    // parses into them.
    bool run(std::string& error) { return load_or_create_certificate_in(data.path.string(), drbg, chain, key, error); }
    // Reads the file with a separate program, so the check does not rest on the library that wrote
    // it.
    std::string x509_text() {
        const ChildResult r = run_child(
            {"/usr/bin/openssl", "x509", "-noout", "-subject", "-serial", "-dates", "-in", (lan / "cert.pem").string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    static unsigned mode_of(const fs::path& p) {
        // The zeroed record makes a failed stat give mode 0, which matches none of the expected
        // modes.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
};

}  // namespace

TEST_F(CertificateFiles, ANewCertificateHoldsTheSubjectDatesAndAPositiveSerial) {
    std::string error;
    ASSERT_TRUE(run(error)) << error;
    EXPECT_EQ(mode_of(lan), 0700u);
    EXPECT_EQ(mode_of(lan / "key.pem"), 0600u);
    // A temporary file left behind by the renaming would show up here.
    for (const auto& entry : fs::directory_iterator(lan))
        EXPECT_TRUE(entry.path().filename() == "cert.pem" || entry.path().filename() == "key.pem") << entry.path();
    const std::string text = x509_text();
    EXPECT_NE(text.find("subject=CN = KORVAN LAN share, O = KORVAN\n"), std::string::npos) << text;
    EXPECT_NE(text.find("notBefore=Jan  1 00:00:00 2025 GMT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("notAfter=Dec 31 23:59:59 2035 GMT\n"), std::string::npos) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("serial=([0-9A-F]+)\n"))) << text;
    const std::string serial = m[1].str();
    EXPECT_LE(serial.size(), 32u);
    // 16 bytes print as 32 digits. A shorter serial had leading zero bytes, so only at full length
    // are the first two digits the byte whose top bit was cleared.
    if (serial.size() == 32) {
        EXPECT_LE(std::stoi(serial.substr(0, 2), nullptr, 16), 0x7F);
    }
    EXPECT_EQ(mbedtls_pk_check_pair(&chain.pk, &key), 0);

    // A second run loads the same pair.
    std::string before_key;
    ASSERT_TRUE(read_whole_file((lan / "key.pem").string(), before_key));
    ASSERT_TRUE(run(error)) << error;
    // The same serial shows that the certificate was loaded and not made again.
    EXPECT_NE(x509_text().find("serial=" + serial + "\n"), std::string::npos);
    std::string after_key;
    ASSERT_TRUE(read_whole_file((lan / "key.pem").string(), after_key));
    EXPECT_EQ(after_key, before_key);

    // Without key.pem both files are made anew.
    fs::remove(lan / "key.pem");
    ASSERT_TRUE(run(error)) << error;
    EXPECT_TRUE(fs::exists(lan / "key.pem"));
    // cert.pem was still there, so a changed serial proves that it was replaced together with the
    // missing key.
    EXPECT_EQ(x509_text().find("serial=" + serial + "\n"), std::string::npos);
    EXPECT_EQ(mbedtls_pk_check_pair(&chain.pk, &key), 0);
}

TEST_F(CertificateFiles, SerialsStartWithAByteOfAtMost0x7F) {
    // Without the cleared bit a random first byte would be below 0x80 half the time, so a single
    // round could pass by luck; eight in a row would do so about once in 256.
    for (int i = 0; i < 8; ++i) {
        // Removing the folder forces a new certificate in every round.
        fs::remove_all(lan);
        std::string error;
        ASSERT_TRUE(run(error)) << error;
        const mbedtls_x509_buf& serial = chain.serial;
        ASSERT_GE(serial.len, 1u);
        EXPECT_LE(serial.p[0], 0x7F);
        // This bound matters as much as the one on the first byte: a serial with its top bit set
        // is written in DER with a zero byte in front, which passes the first check but makes 17
        // bytes.
        EXPECT_LE(serial.len, 16u);
    }
}

TEST_F(CertificateFiles, AGarbageCertificateFailsAndStaysUntouched) {
    fs::create_directories(lan);
    // The temporary streams close at the end of their statements, so both texts are on disk before
    // the run.
    std::ofstream(lan / "cert.pem") << "not a certificate";
    std::ofstream(lan / "key.pem") << "not a key";
    std::string error;
    EXPECT_FALSE(run(error));
    // The number must be negative, as Mbed TLS error codes are.
    EXPECT_TRUE(std::regex_match(error, std::regex(R"(could not load the certificate \(-\d+\))"))) << error;
    std::string cert;
    ASSERT_TRUE(read_whole_file((lan / "cert.pem").string(), cert));
    EXPECT_EQ(cert, "not a certificate");
}

TEST_F(CertificateFiles, APairThatDoesNotBelongTogetherIsMadeAnew) {
    std::string error;
    ASSERT_TRUE(run(error)) << error;
    std::string first_cert;
    read_whole_file((lan / "cert.pem").string(), first_cert);
    // Only this makes the next run produce a second key; with both files present it would load the
    // first pair again.
    fs::remove(lan / "key.pem");
    ASSERT_TRUE(run(error)) << error;
    // The first certificate with the second key: what a run ending between
    // the two renames would leave.
    std::ofstream(lan / "cert.pem", std::ios::binary) << first_cert;
    // Both files parse, so this run gets past the load error and reaches the comparison of the two
    // keys.
    ASSERT_TRUE(run(error)) << error;
    EXPECT_EQ(mbedtls_pk_check_pair(&chain.pk, &key), 0);
    std::string cert;
    read_whole_file((lan / "cert.pem").string(), cert);
    // Keeping the old certificate would not do, since it cannot match a newly made key.
    EXPECT_NE(cert, first_cert);
}

TEST(LanTls, TheFolderIsTheDataFolder) {
    TempDataFolder data("lan-tls-");
    EXPECT_EQ(lan_data_dir(), (data.dir / "KORVAN").string());
}

TEST(LanTls, APrivateFolderIsNeverALink) {
    TempDir dir;
    fs::create_directory(dir.path / "real");
    fs::create_directory_symlink(dir.path / "real", dir.path / "link");
    // The target is a real folder of ours, so the refusal comes from the link alone.
    EXPECT_FALSE(make_private_folder((dir.path / "link").string()));
    // Opens the mode to 0777, so that the 0700 below can only come from the call.
    fs::permissions(dir.path / "real", fs::perms::all);
    EXPECT_TRUE(make_private_folder((dir.path / "real").string()));
    struct stat st {};
    ::stat((dir.path / "real").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
