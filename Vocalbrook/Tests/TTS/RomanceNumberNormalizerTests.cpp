#include "Vocalbrook/TTS/DozuraZed/G2P/RomanceNumberNormalizer.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

using RomanceNumberNormalizer::Language;
using RomanceNumberNormalizer::normalize;

struct NumberCase {
    const char* input;
    const char* expected;
};

TEST(RomanceNumberNormalizerTest, SpanishTexts)
{
    const NumberCase cases[] = {
        {"Tengo 21 años", "Tengo veintiún años"},
        {"1.000 pesos", "mil pesos"},
        {"2.500.000", "dos millones quinientos mil"},
        {"100", "cien"},
        {"101", "ciento un"},
        {"121", "ciento veintiún"},
        {"135", "ciento treinta y cinco"},
        {"1001", "mil un"},
        {"21000", "veintiún mil"},
        {"100000", "cien mil"},
        {"21000000", "veintiún millones"},
        {"1000000000", "mil millones"},
        {"3,05", "tres coma cero cinco"},
        {"3,000", "tres coma cero cero cero"},  // a comma is never a group separator
        {"1.5", "un coma cinco"},
        {"12.345", "doce mil trescientos cuarenta y cinco"},
        {"50%", "cincuenta por ciento"},
        {"50 %", "cincuenta %"},  // no space allowed before the sign
        {"0", "cero"},
        {"007", "siete"},
        {"-5", "-cinco"},  // a sign is not part of the number
        {"1er", "uner"},
        {"999999999999", "novecientos noventa y nueve mil novecientos noventa y nueve millones novecientos "
                         "noventa y nueve mil novecientos noventa y nueve"},
        {"1000000000000", "1 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"99999999999999999999", "9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9"},  // beyond 64 bits
        {"\xD9\xA1\xD9\xA2\xD9\xA3", "\xD9\xA1 \xD9\xA2 \xD9\xA3"},  // Arabic-Indic digits, spelled
        {"sin números", "sin números"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.input, Language::spanish), c.expected) << c.input;
    }
}

TEST(RomanceNumberNormalizerTest, FrenchTexts)
{
    const NumberCase cases[] = {
        {"21", "vingt et un"},
        {"71", "soixante et onze"},
        {"72", "soixante-douze"},
        {"80", "quatre-vingts"},
        {"81", "quatre-vingt-un"},
        {"91", "quatre-vingt-onze"},
        {"99", "quatre-vingt-dix-neuf"},
        {"200", "deux cents"},
        {"201", "deux cent un"},
        {"280", "deux cent quatre-vingts"},
        {"1001", "mille et un"},
        {"2001", "deux mille un"},
        {"1002", "mille deux"},
        {"200000", "deux cents mille"},
        {"80000", "quatre-vingts mille"},
        {"1000001", "un million un"},
        {"2000000000", "deux milliards"},
        {"3 000 euros", "trois mille euros"},
        {"12 345,5 %", "douze mille trois cent quarante-cinq virgule cinq pour cent"},
        {"12\u202F345,5\u00A0%", "douze mille trois cent quarante-cinq virgule cinq pour cent"},
        {"1.000.000", "un million"},
        {"2 100 jours", "deux mille cent jours"},
        {"0", "zéro"},
        {"0,5", "zéro virgule cinq"},
        {"0,05", "zéro virgule zéro cinq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.input, Language::french), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace vocalbrook
