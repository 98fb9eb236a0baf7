// Texts put into addresses and form bodies by the reporting library.
#pragma once
#include <string>

namespace weblog {

// A GA4 query tail as the sender escapes it: letters, digits and - _ . ! ~ & = * ' ( )
// pass, and so does an escape already made ("%" and two hexadecimal digits); every other
// byte becomes "%" and two lower-case hexadecimal digits.
std::string EscapeGa4Tail(const std::string& tail);

// The fixed protocol parameters, then the client id, then the escaped tail.
std::string Ga4HitQuery(const std::string& clientId, const std::string& tail);

// "%08d", the form of every integer the log service takes.
std::string Padded(int value);

}  // namespace weblog

namespace weblog {

// The log-service address named by the service-address file's text: the text without
// surrounding blanks and line ends when it is one http:// or https:// address (at most
// 2048 characters, no blank or control character inside); otherwise `defaultAddress`.
std::string ServiceAddressFrom(const std::string& fileText, const std::string& defaultAddress);

}  // namespace weblog
