// Writes the update feed ("appcast-linux.xml") for one built package: its version, release
// notes link, download address, length and Ed25519 signature, in the form the updater reads.
//
//   nolv-make-appcast --package nolv_0.2.0_amd64.deb --version 0.2.0
//       --url https://updates.example/nolv_0.2.0_amd64.deb --key-file ~/.secrets/nolv-update.key
//       [--notes-url https://updates.example/notes/0.2.0.html] [--output appcast-linux.xml]
//   nolv-make-appcast --generate-key --key-file FILE   # new key; prints the public key
//   nolv-make-appcast --public-key --key-file FILE     # prints the public key
//
// The secret key is read from a file (--key-file) or an environment variable (--key-env),
// never from the command line itself, where other users of the machine could read it. It is
// the Base64 of the 32-byte Ed25519 seed (a 64-byte libsodium secret key is accepted too).
// The public key printed is the value of the NOLV_UPDATE_PUBLIC_KEY deployment setting.
#include "update/appcast.h"
#include "update/update_urls.h"
#include "update/version_compare.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Holds one signing key pair in the libsodium layout. The destructor wipes the secret half with
// sodium_memzero when the pair goes out of scope, so the key bytes do not linger on the stack
// after a normal return.
struct KeyPair
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    ~KeyPair() { sodium_memzero(secretKey, sizeof secretKey); }
};

// Prints the message to stderr under the tool's name and ends the process with status 1. Every
// check in this file reports through it, so code after a failed check never runs, and callers need
// no return value or error path.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "make-appcast: %s\n", qPrintable(message));
    std::exit(1);
}

// Returns the Base64 text of the key. When both options are given, --key-env wins over --key-file.
// --key-env names the variable and does not hold the key itself. The result is trimmed, so the
// trailing newline that generateKey writes does not break the Base64 decoding.
QByteArray readSecret(const QCommandLineParser &args)
{
    if (args.isSet(QStringLiteral("key-env"))) {
        const QByteArray name = args.value(QStringLiteral("key-env")).toLatin1();
        if (!qEnvironmentVariableIsSet(name.constData()))
            fail(QStringLiteral("the environment variable %1 is not set").arg(QString::fromLatin1(name)));
        return qgetenv(name.constData()).trimmed();
    }
    if (!args.isSet(QStringLiteral("key-file")))
        fail(QStringLiteral("give the signing key with --key-file FILE or --key-env NAME"));
    QFile file(args.value(QStringLiteral("key-file")));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the key file: ") + file.errorString());
    return file.readAll().trimmed();
}

// Accepts exactly two decoded lengths. A 32-byte seed is expanded into the full pair. A 64-byte
// libsodium secret key is copied as is, and its public half is taken from it. Any other length
// fails. On every path the decoded bytes are wiped before this function returns or exits.
void loadKey(const QByteArray &base64, KeyPair &key)
{
    // With AbortOnBase64DecodingErrors, any character outside the Base64 alphabet yields an empty
    // optional instead of being skipped. A mistyped key therefore fails here rather than decoding
    // to some other key.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(QStringLiteral("the signing key is not Base64"));
    QByteArray raw = std::move(*decoded);
    if (raw.size() == crypto_sign_SEEDBYTES) {
        crypto_sign_seed_keypair(key.publicKey, key.secretKey, reinterpret_cast<const unsigned char *>(raw.constData()));
    } else if (raw.size() == crypto_sign_SECRETKEYBYTES) {
        std::memcpy(key.secretKey, raw.constData(), crypto_sign_SECRETKEYBYTES);
        crypto_sign_ed25519_sk_to_pk(key.publicKey, key.secretKey);
    } else {
        sodium_memzero(raw.data(), size_t(raw.size()));
        fail(QStringLiteral("the signing key is not a 32-byte Ed25519 seed"));
    }
    sodium_memzero(raw.data(), size_t(raw.size()));
}

// Standard padded Base64 of raw bytes, used here for the 32-byte public key (44 characters) and
// the 64-byte signature (88 characters).
QString base64(const unsigned char *bytes, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)).toBase64());
}

// Creates a new key file without ever replacing one. The exists() check gives a clear message.
// NewOnly also makes the open fail if a file appears between that check and the open. The file is
// created readable and writable by its owner only. Its content is the seed's Base64 and a newline,
// the same form loadKey reads back.
int generateKey(const QCommandLineParser &args)
{
    if (!args.isSet(QStringLiteral("key-file")))
        fail(QStringLiteral("--generate-key needs --key-file FILE"));
    const QString path = args.value(QStringLiteral("key-file"));
    if (QFileInfo::exists(path))
        fail(QStringLiteral("%1 exists; a key is never overwritten").arg(path));
    unsigned char seed[crypto_sign_SEEDBYTES];
    // Fills the seed from libsodium's random generator, which needs the sodium_init call that main
    // makes before anything else.
    randombytes_buf(seed, sizeof seed);
    KeyPair key;
    crypto_sign_seed_keypair(key.publicKey, key.secretKey, seed);
    QByteArray text = QByteArray(reinterpret_cast<const char *>(seed), sizeof seed).toBase64() + '\n';
    // The seed is wiped as soon as its text form exists. The text itself is wiped after it has
    // been written and flushed.
    sodium_memzero(seed, sizeof seed);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text) != text.size() || !file.flush())
        fail(QStringLiteral("cannot write the key file: ") + file.errorString());
    sodium_memzero(text.data(), size_t(text.size()));
    std::printf("%s\n", qPrintable(base64(key.publicKey, sizeof key.publicKey)));
    return 0;
}

} // namespace

// The order matters. libsodium is started first. --generate-key is handled before any key is
// loaded, because it has none yet. The key is loaded before the feed options are checked, so
// --public-key works on its own. Only then are the package, version and address checked, the
// package signed, and the feed written.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // sodium_init returns a negative value only when the library cannot start. A return of 0 or 1
    // both mean it is ready.
    if (sodium_init() < 0)
        fail(QStringLiteral("libsodium cannot start"));

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Writes the update feed for a built nolv package."));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("package"), QStringLiteral("The built package."), QStringLiteral("file")},
        {QStringLiteral("version"), QStringLiteral("Its version, as the application reports it."), QStringLiteral("version")},
        {QStringLiteral("url"), QStringLiteral("Where the package will be downloaded from (https)."), QStringLiteral("url")},
        {QStringLiteral("notes-url"), QStringLiteral("The release notes page (https)."), QStringLiteral("url")},
        {QStringLiteral("title"), QStringLiteral("The item's title (default: \"Version <version>\")."), QStringLiteral("text")},
        {QStringLiteral("output"), QStringLiteral("The feed to write (default: appcast-linux.xml)."), QStringLiteral("file")},
        {QStringLiteral("key-file"), QStringLiteral("File holding the Base64 signing key."), QStringLiteral("file")},
        {QStringLiteral("key-env"), QStringLiteral("Environment variable holding the Base64 signing key."), QStringLiteral("name")},
        {QStringLiteral("generate-key"), QStringLiteral("Write a new signing key to --key-file and print its public key.")},
        {QStringLiteral("public-key"), QStringLiteral("Print the public key of the signing key.")},
    });
    // process() prints help or an error for unknown options and ends the program itself, so the
    // code below sees only parsed options.
    args.process(app);

    if (args.isSet(QStringLiteral("generate-key")))
        return generateKey(args);

    KeyPair key;
    loadKey(readSecret(args), key);
    if (args.isSet(QStringLiteral("public-key"))) {
        std::printf("%s\n", qPrintable(base64(key.publicKey, sizeof key.publicKey)));
        return 0;
    }

    // These three options are needed only for writing a feed. The key and public-key paths above
    // return before this check.
    for (const char *required : {"package", "version", "url"}) {
        if (!args.isSet(QString::fromLatin1(required)))
            fail(QStringLiteral("--%1 is required (see --help)").arg(QString::fromLatin1(required)));
    }
    const QString version = args.value(QStringLiteral("version"));
    if (!nolv::update::isValidVersion(version))
        fail(QStringLiteral("\"%1\" is not a version the updater can compare").arg(version));
    // In StrictMode a malformed address becomes invalid instead of being quietly corrected, so the
    // check below sees it as given.
    const QUrl url(args.value(QStringLiteral("url")), QUrl::StrictMode);
    if (!nolv::update::isAllowedUpdateUrl(url))
        fail(QStringLiteral("the updater would refuse the address \"%1\" (a valid https address)").arg(args.value(QStringLiteral("url"))));
    // Stays empty when --notes-url is not given. The releaseNotesLink element is then left out of
    // the feed.
    QUrl notesUrl;
    if (args.isSet(QStringLiteral("notes-url"))) {
        notesUrl = QUrl(args.value(QStringLiteral("notes-url")), QUrl::StrictMode);
        if (!nolv::update::isAllowedUpdateUrl(notesUrl))
            fail(QStringLiteral("the updater would refuse the address \"%1\" (a valid https address)").arg(args.value(QStringLiteral("notes-url"))));
    }

    QFile package(args.value(QStringLiteral("package")));
    if (!package.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the package: ") + package.errorString());
    const qint64 length = package.size();
    // Rejects an empty package as well as one over the limit. The checked length is also what the
    // enclosure's length attribute reports.
    if (length <= 0 || length > nolv::update::AppcastLimits().maxPackageBytes)
        fail(QStringLiteral("the package's size (%1 bytes) is outside what the updater accepts").arg(length));
    // Maps the whole package so that signing reads it in place, without copying it into a buffer.
    // The mapping stays valid while `package` is open.
    const uchar *bytes = package.map(0, length);
    if (!bytes)
        fail(QStringLiteral("cannot read the package: ") + package.errorString());
    unsigned char signature[crypto_sign_BYTES];
    // Signs the package bytes with a detached 64-byte Ed25519 signature. The length output is not
    // needed, so nullptr is passed.
    crypto_sign_detached(signature, nullptr, bytes, static_cast<unsigned long long>(length), key.secretKey);
    // Checks the new signature against the same public key that --public-key prints. A feed is
    // written only when its signature verifies under that key.
    if (crypto_sign_verify_detached(signature, bytes, static_cast<unsigned long long>(length), key.publicKey) != 0)
        fail(QStringLiteral("the signature does not verify"));

    const QString output = args.isSet(QStringLiteral("output")) ? args.value(QStringLiteral("output")) : QStringLiteral("appcast-linux.xml");
    // QSaveFile writes to a temporary file and replaces `output` only on commit(). A failure
    // part-way leaves any earlier feed untouched.
    QSaveFile feed(output);
    if (!feed.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1: %2").arg(output, feed.errorString()));
    QXmlStreamWriter xml(&feed);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("rss"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    // Declares the sparkle prefix on the root element, so the namespaced elements and attribute
    // written below carry that prefix.
    xml.writeNamespace(QString::fromLatin1(nolv::update::kSparkleNamespace), QStringLiteral("sparkle"));
    xml.writeStartElement(QStringLiteral("channel"));
    xml.writeTextElement(QStringLiteral("title"), QStringLiteral("nolv"));
    xml.writeStartElement(QStringLiteral("item"));
    xml.writeTextElement(QStringLiteral("title"), args.isSet(QStringLiteral("title")) ? args.value(QStringLiteral("title")) : QStringLiteral("Version ") + version);
    // Uses the RFC 822 date form in UTC. The C locale keeps day and month names in English
    // whatever the system locale is.
    xml.writeTextElement(QStringLiteral("pubDate"), QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")));
    const QString sparkle = QString::fromLatin1(nolv::update::kSparkleNamespace);
    xml.writeTextElement(sparkle, QStringLiteral("version"), version);
    if (!notesUrl.isEmpty())
        xml.writeTextElement(sparkle, QStringLiteral("releaseNotesLink"), QString::fromUtf8(notesUrl.toEncoded()));
    // The attributes written next belong to this empty element, which stays open for attributes
    // until the next element or end tag is written.
    xml.writeEmptyElement(QStringLiteral("enclosure"));
    xml.writeAttribute(QStringLiteral("url"), QString::fromUtf8(url.toEncoded()));
    xml.writeAttribute(QStringLiteral("length"), QString::number(length));
    // The MIME type follows the file name only. For example, "nolv_0.2.0_amd64.deb" gets the
    // Debian package type, and any other name gets application/octet-stream.
    xml.writeAttribute(QStringLiteral("type"), package.fileName().endsWith(QLatin1String(".deb"))
                                                   ? QStringLiteral("application/vnd.debian.binary-package")
                                                   : QStringLiteral("application/octet-stream"));
    xml.writeAttribute(sparkle, QStringLiteral("edSignature"), base64(signature, sizeof signature));
    xml.writeEndElement(); // item
    xml.writeEndElement(); // channel
    xml.writeEndElement(); // rss
    xml.writeEndDocument();
    // hasError() catches a write that failed while the XML was streamed. commit() then puts the
    // finished file in place, or reports why it could not.
    if (xml.hasError() || !feed.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(output, feed.errorString()));
    // Prints a one-line summary on stdout, for example "appcast-linux.xml: version 0.2.0, 123456
    // bytes, signed".
    std::printf("%s: version %s, %lld bytes, signed\n", qPrintable(output), qPrintable(version), length);
    return 0;
}
