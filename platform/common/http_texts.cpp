// The texts of the transport's failure numbers, in the program's two languages. A library's own
// text (in English) goes to the log only; what the user reads is one of these, so a German message
// stays German throughout. Kept in Windows-1252 (octal escapes), as the catalog's texts are, and
// handed out in the same encoding as the catalog hands out its texts.
#include <cstdint>
#include <string>

#include "platform/http.h"
#include "platform/windows1252.h"

namespace platform::http {

namespace {

struct ErrorTexts {
    std::uint32_t code;
    const char* german;
    const char* english;
};

constexpr ErrorTexts kErrorTexts[] = {
    {kErrorOutOfMemory, "Nicht gen\374gend Arbeitsspeicher.", "Not enough memory."},
    {kErrorTimeout, "Der Server hat zu lange nichts gesendet (Zeit\374berschreitung).",
     "The server sent nothing for too long (time-out)."},
    {kErrorInternalError, "Bei der Daten\374bertragung ist ein interner Fehler aufgetreten.",
     "An internal error occurred in the data transfer."},
    {kErrorInvalidUrl, "Die Adresse ist ung\374ltig.", "The address is invalid."},
    {kErrorUnrecognizedScheme, "Das Protokoll der Adresse wird nicht unterst\374tzt.",
     "The protocol of the address is not supported."},
    {kErrorNameNotResolved, "Der Name des Servers konnte nicht aufgel\366st werden.",
     "The server name could not be resolved."},
    {kErrorProxyLoginRefused,
     "Der Proxyserver hat die Anmeldung abgelehnt. Bitte pr\374fen Sie den Benutzernamen und das "
     "Kennwort in den Interneteinstellungen.",
     "The proxy server refused the login. Please check the user name and the password in the "
     "internet settings."},
    {kErrorOperationCancelled, "Der Vorgang wurde abgebrochen.", "The operation was cancelled."},
    {kErrorCannotConnect, "Es konnte keine Verbindung zum Server hergestellt werden.",
     "A connection to the server could not be established."},
    {kErrorConnectionAborted, "Die Verbindung zum Server wurde vorzeitig beendet.",
     "The connection to the server ended prematurely."},
    {kErrorConnectionReset, "Die Verbindung zum Server wurde zur\374ckgesetzt.",
     "The connection to the server was reset."},
    {kErrorHttpsToHttpOnRedirect,
     "Der Server hat eine sichere Anfrage an eine Adresse weitergeleitet, die nicht sicher ist.",
     "The server redirected a secure request to an address that is not secure."},
    {kErrorInvalidServerResponse, "Die Antwort des Servers ist ung\374ltig.",
     "The server's response is invalid."},
    {kErrorRedirectFailed, "Der Server hat die Anfrage zu oft weitergeleitet.",
     "The server redirected the request too often."},
    {kErrorSecureChannel, "Die sichere Verbindung zum Server konnte nicht aufgebaut werden.",
     "The secure connection to the server could not be established."},
    {kErrorProxyUnreachable,
     "Der Proxyserver ist nicht erreichbar oder hat die Verbindung zum Server abgelehnt.",
     "The proxy server cannot be reached or refused the connection to the server."},
    {kErrorSecureFailure,
     "Das Zertifikat des Servers konnte nicht gepr\374ft werden oder ist nicht "
     "vertrauensw\374rdig.",
     "The server's certificate could not be verified or is not trusted."},
};

} // namespace

std::string ErrorText(std::uint32_t code, TextLanguage language) {
    for (const ErrorTexts& texts : kErrorTexts) {
        if (texts.code == code) {
            return Windows1252ToUtf8(language == TextLanguage::English ? texts.english
                                                                       : texts.german);
        }
    }
    return {};
}

} // namespace platform::http
