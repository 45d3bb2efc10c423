/*
 * Checks a downloaded update package against the length and Ed25519 signature its update feed
 * declared. ed25519KeyFromPem pulls the raw 32-byte key out of a PEM "PUBLIC KEY" block.
 * packageProblem runs the cheap checks first (declared length, opening, size, signature present,
 * usable key, verifier accepted), then streams the device through Ed25519Verifier in
 * kPackageReadChunk pieces while counting the bytes. checkPackageInBackground runs the same check
 * on a worker thread. Each failure becomes a plain-language message, and nullopt means the package
 * passed.
 */
#include "updates/package_check.h"

#include "updates/ed25519_verifier.h"
#include "utils/run_in_background.h"

namespace vestrel {

namespace {

// DER prefix of an Ed25519 SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID
// 1.3.101.112 }, BIT STRING (33 bytes: no unused bits, then the key) }.
constexpr unsigned char kEd25519SpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// Shared by the size check before reading and the two byte-count checks during and after reading,
// so every length mismatch reads the same.
QString lengthProblem(qint64 actual, qint64 declared) {
    return QStringLiteral("The download is %1 bytes long, but the update said %2 bytes.")
        .arg(actual)
        .arg(declared);
}

QString unreadable() {
    return QStringLiteral("The download could not be read back.");
}

QString signatureProblem() {
    return QStringLiteral(
        "The download's signature does not match. It may have been damaged or altered.");
}

} // namespace

std::optional<QByteArray> ed25519KeyFromPem(const QByteArray& pem) {
    static const QByteArray begin("-----BEGIN PUBLIC KEY-----");
    static const QByteArray end("-----END PUBLIC KEY-----");
    const qsizetype from = pem.indexOf(begin);
    if (from < 0)
        return std::nullopt;
    // The search for the end marker starts after the begin marker, so an END line placed before
    // BEGIN is not matched.
    const qsizetype to = pem.indexOf(end, from + begin.size());
    if (to < 0)
        return std::nullopt;
    QByteArray body = pem.mid(from + begin.size(), to - from - begin.size());
    // simplified() turns line breaks and runs of whitespace into single blanks and trims both
    // ends, and removing the blanks then leaves one unbroken base64 string: "MCow\nBQYD" becomes
    // "MCowBQYD".
    body = body.simplified().replace(' ', QByteArray());
    // With AbortOnBase64DecodingErrors, any stray character fails the decode (checked just below)
    // instead of being skipped.
    const auto der = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArrayView prefix(kEd25519SpkiPrefix, sizeof(kEd25519SpkiPrefix));
    if (!der)
        return std::nullopt;
    const QByteArray& bytes = *der;
    // The DER must be exactly the 12-byte prefix plus the 32-byte key, 44 bytes in all; a key of
    // another algorithm or size differs in prefix or length and is refused.
    if (bytes.size() != prefix.size() + Ed25519Verifier::kKeyBytes || !bytes.startsWith(prefix))
        return std::nullopt;
    return bytes.mid(prefix.size());
}

std::optional<QString> packageProblem(QIODevice& package, qint64 declaredLength,
                                      const QByteArray& signature, const QByteArray& publicKeyPem) {
    // A negative length stands for a size the feed never gave.
    if (declaredLength < 0)
        return QStringLiteral("The update does not say how large its download is.");
    // A device that is already open is used as it is, from its current position.
    if (!package.isOpen() && !package.open(QIODevice::ReadOnly))
        return unreadable();
    if (package.size() != declaredLength)
        return lengthProblem(package.size(), declaredLength);
    if (signature.isEmpty())
        return QStringLiteral("The update is not signed.");
    const std::optional<QByteArray> key = ed25519KeyFromPem(publicKeyPem);
    if (!key)
        return QStringLiteral("This program has no usable key to check updates with.");
    // A wrong-size signature, an unreduced S or an unusable key makes the verifier refuse at once;
    // this is reported as a signature mismatch, not as a message of its own.
    Ed25519Verifier verifier(signature, *key);
    if (verifier.refused())
        return signatureProblem();

    // Read back to its end, whatever the size said: a file that changed since
    // is caught by its length.
    QByteArray piece(kPackageReadChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // read() gives -1 on error and 0 at the end of the data.
        const qint64 got = package.read(piece.data(), kPackageReadChunk);
        if (got < 0)
            return unreadable();
        if (got == 0)
            break;
        total += got;
        // Stops as soon as more than the declared length has arrived, before hashing the excess:
        // with 100 declared, reads of 70 and then 70 are caught at 140.
        if (total > declaredLength)
            return lengthProblem(total, declaredLength);
        verifier.update(QByteArrayView(piece.constData(), got));
    }
    // Catches a stream that ended short, such as a file that shrank after its size was taken.
    if (total != declaredLength)
        return lengthProblem(total, declaredLength);
    // finish() is called only once the full length is confirmed, so the signature always covers
    // exactly the declared bytes.
    if (!verifier.finish())
        return signatureProblem();
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> checkPackageInBackground(PackageSource source,
                                                             qint64 declaredLength,
                                                             QByteArray signature,
                                                             QByteArray publicKeyPem) {
    QCoro::Task<std::optional<QString>> checking = runInBackground(
        [source = std::move(source), declaredLength, signature = std::move(signature),
         pem = std::move(publicKeyPem)]() -> std::optional<QString> {
            // An empty PackageSource would throw std::bad_function_call if called, so it is tested
            // first. The device is made and freed on the worker thread, inside the lambda.
            const std::unique_ptr<QIODevice> package = source ? source() : nullptr;
            if (!package)
                return unreadable();
            return packageProblem(*package, declaredLength, signature, pem);
        });
    co_return co_await std::move(checking);
}

} // namespace vestrel
