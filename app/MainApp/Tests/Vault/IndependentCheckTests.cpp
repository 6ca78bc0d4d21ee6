// Cross-checks the vault's formats with an independent implementation: Python's
// `cryptography` package (Debian's python3-cryptography), in a script this test writes.
#include "Vault/SealedArtifactFile.h"
#include "Vault/TransferEnvelope.h"

#include "TemporaryFolder.h"
#include "VaultTestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view script = R"PY(
import base64, json, os, struct, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SALT = b"quillmoor.pyx.zenith-grains.v1"
MAGIC = b"TLHWSEAL"

def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)

def file_key(root, key_id):
    return hkdf(root, SALT, b"quillmoor.pyx.lanterns-plumage.v1" + key_id)

def chunk_count(size, chunk):
    return 1 if size == 0 else (size + chunk - 1) // chunk

def nonce(base, i, last):
    return base + struct.pack(">I", i) + (b"\x01" if last else b"\x00")

def open_sealed(root, path, out):
    data = open(path, "rb").read()
    header = data[:44]
    assert header[:8] == MAGIC and header[8] == 1
    key_id, base = header[9:25], header[25:32]
    chunk, size = struct.unpack(">IQ", header[32:44])
    n = chunk_count(size, chunk)
    assert len(data) == 44 + size + 16 * n, "sealed size"
    aes = AESGCM(file_key(root, key_id))
    plain = bytearray()
    for i in range(n):
        length = chunk if i < n - 1 else size - (n - 1) * chunk
        offset = 44 + i * (chunk + 16)
        plain += aes.decrypt(nonce(base, i, i == n - 1), data[offset:offset + length + 16], header)
    open(out, "wb").write(bytes(plain))

def seal(root, path, out, chunk):
    plain = open(path, "rb").read()
    key_id, base = os.urandom(16), os.urandom(7)
    header = MAGIC + bytes([1]) + key_id + base + struct.pack(">IQ", chunk, len(plain))
    aes = AESGCM(file_key(root, key_id))
    n = chunk_count(len(plain), chunk)
    body = b"".join(aes.encrypt(nonce(base, i, i == n - 1), plain[i * chunk:(i + 1) * chunk], header) for i in range(n))
    open(out, "wb").write(header + body)

def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()

def envelope_open(code, path):
    doc = json.load(open(path))
    assert doc["schema"] == 1
    salt, box = b64url_decode(doc["salt"]), b64url_decode(doc["box"])
    wrap = hkdf(code.encode(), salt, b"quillmoor.larkspurs.dunes.v1")
    print(AESGCM(wrap).decrypt(box[:12], box[12:], b"quillmoor.larkspurs.caravelle.v1").hex())

def envelope_seal(root, code, out):
    salt, iv = os.urandom(16), os.urandom(12)
    wrap = hkdf(code.encode(), salt, b"quillmoor.larkspurs.dunes.v1")
    box = iv + AESGCM(wrap).encrypt(iv, root, b"quillmoor.larkspurs.caravelle.v1")
    json.dump({"box": b64url(box), "salt": b64url(salt), "schema": 1}, open(out, "w"))

command, args = sys.argv[1], sys.argv[2:]
if command == "open":
    open_sealed(bytes.fromhex(args[0]), args[1], args[2])
elif command == "seal":
    seal(bytes.fromhex(args[0]), args[1], args[2], int(args[3]))
elif command == "database-key":
    print(hkdf(bytes.fromhex(args[0]), SALT, b"quillmoor.pyx.oxbow-gate.v1").hex())
elif command == "envelope-open":
    envelope_open(args[0], args[1])
elif command == "envelope-seal":
    envelope_seal(bytes.fromhex(args[0]), args[1], args[2])
)PY";

class IndependentCheck : public ::testing::Test {
protected:
    void SetUp() override { vaulttest::writeText(m_folder / "vaultcheck.py", script); }

    // Runs the script; its standard output, trimmed, or a failure with its standard error.
    std::string python(const QStringList& arguments)
    {
        QProcess process;
        process.start("/usr/bin/python3",
                      QStringList{QString::fromStdString((m_folder / "vaultcheck.py").string())} + arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    static QString hex(std::span<const std::uint8_t> bytes)
    {
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
    }
    QString path(const std::string& name) const { return QString::fromStdString((m_folder / name).string()); }

    TemporaryFolder m_folder;
    const VaultRootKey m_root = VaultRootKey::generate();
};

TEST_F(IndependentCheck, PythonOpensWhatWeSealAcrossChunkSizes)
{
    struct Case {
        std::size_t size;
        std::uint32_t chunk;
    };
    for (const Case c : {Case{0, 65536}, Case{65537, 65536}, Case{100, 16}, Case{64, 16}}) {
        SCOPED_TRACE(c.size);
        const auto plaintext = vaulttest::randomBytes(c.size, std::uint32_t(c.size + 1));
        vaulttest::writeFile(m_folder / "plain", plaintext);
        ASSERT_TRUE(SealedRecordingWriter::seal(m_folder / "plain", m_folder / "ours.sealed", m_root, c.chunk));
        python({"open", hex(m_root.rawBytes()), path("ours.sealed"), path("opened")});
        EXPECT_EQ(vaulttest::readFile(m_folder / "opened"), plaintext);
    }
}

TEST_F(IndependentCheck, WeOpenWhatPythonSeals)
{
    const auto plaintext = vaulttest::randomBytes(70000, 3);
    vaulttest::writeFile(m_folder / "plain", plaintext);
    python({"seal", hex(m_root.rawBytes()), path("plain"), path("theirs.sealed"), "65536"});
    auto reader = SealedArtifactReader::open(m_folder / "theirs.sealed", m_root);
    ASSERT_TRUE(reader) << reader.error().userMessage();
    EXPECT_EQ(reader->read(0, plaintext.size()), plaintext);
}

TEST_F(IndependentCheck, DatabaseKeyAndEnvelopeAgreeBothWays)
{
    EXPECT_EQ(python({"database-key", hex(m_root.rawBytes())}),
              hex(VaultKeyDerivation::databaseKey(m_root).raw()).toStdString());

    const TransferCode code = TransferCode::generate();
    const QString codeText = QString::fromLatin1(code.normalized().data(), qsizetype(code.normalized().size()));
    vaulttest::writeText(m_folder / "ours.json", TransferEnvelope::seal(m_root, code));
    EXPECT_EQ(python({"envelope-open", codeText, path("ours.json")}), hex(m_root.rawBytes()).toStdString());

    python({"envelope-seal", hex(m_root.rawBytes()), codeText, path("theirs.json")});
    const auto opened = TransferEnvelope::open(vaulttest::readText(m_folder / "theirs.json"), code);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, m_root);
}

}  // namespace
