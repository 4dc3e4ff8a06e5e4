#include "base/text.h"
#include "funcs/check_map.h"
#include "platform/api_errors.h"
#include "platform/log.h"
#include "trees_fixture.h"

namespace qvcd {
namespace {

constexpr char kApi[] = "Encoder.Profiles.name";
constexpr char kInvalidProfile[] = "##Invalid profile#";
constexpr char kUndefined[] = "Undefined check function";
constexpr const char *kGood = nullptr;

struct Case {
    const char *type;
    const char *error;
    std::vector<std::string> values;
};

std::string times(std::size_t count, char c)
{
    return std::string(count, c);
}

std::string bytes(std::string_view text)
{
    return std::string(text);
}

class CheckTest : public TreesTest {
  protected:
    static std::optional<std::string> check(const std::string &type, const std::string &value)
    {
        metaDB.set(std::string(kApi) + ".type", type);
        return cfuncmap_check(kApi, value);
    }

    static void expect(std::initializer_list<Case> cases)
    {
        for (const auto &[type, error, values] : cases) {
            for (const std::string &value : values) {
                const auto found = check(type, value);
                if (error)
                    EXPECT_EQ(found, one_line((std::string(error) + ": " + value).substr(0, 255))) << type;
                else
                    EXPECT_EQ(found, std::nullopt) << type << " <" << value << ">";
            }
        }
    }
};

TEST_F(CheckTest, Strings)
{
    using namespace std::string_view_literals;
    expect({
        {"blank", API_E_INVALID_OPTION, {" ", bytes("\0"sv)}},
        {"string", kGood, {" ~", times(1023, 'x')}},
        {"string", API_E_INVALID_STRING, {""}},
        {"string", API_E_INVALID_CHARACTER, {"a\x1f", "a\x7f", "a\"b", bytes("a\0"sv)}},
        {"string_set auto manual", API_E_INVALID_STRING_FORMAT, {"Manual", "man", "auto manual"}},
        {"string_set auto manual", API_E_INVALID_CHARACTER, {bytes("auto\0"sv)}},
        {"alpha_numeric", API_E_INVALID_CHARACTER, {"a_b", "a\n", "\xc3\xa9", bytes("a\0"sv)}},
        {"label", kGood, {times(40, 'x')}},
        {"label", API_E_INVALID_STRING_LENGTH_TOO_LONG, {times(41, 'x')}},
        {"label", API_E_INVALID_CHARACTER, {times(41, '"')}},
        {"string_length 8 63", kGood, {times(8, 'x'), times(63, 'x')}},
        {"string_length 8 63", API_E_INVALID_STRING_LENGTH_TOO_SHORT, {times(7, 'x')}},
        {"string_length 8 63", API_E_INVALID_STRING_LENGTH_TOO_LONG, {times(64, 'x')}},
        {"string_length 8 63", API_E_INVALID_CHARACTER, {times(8, '\t')}},
        {"string_length", API_E_INVALID_STRING_LENGTH_TOO_LONG, {times(257, 'x')}},
        {"string_length 4294967298 4294967299", API_E_INVALID_STRING_LENGTH_TOO_SHORT, {"xx", "xxx"}},
        {"password 8 63", kGood, {times(8, '*'), "\"\xc3\xa9\n12345"}},
        {"password 8 63", API_E_INVALID_PASSWORD_TOO_SHORT, {times(7, 'x')}},
        {"password 8 63", API_E_INVALID_PASSWORD_TOO_LONG, {times(64, 'x')}},
        {"password 8 63", API_E_INVALID_PASSWORD_CHARACTER, {"a b", "12345678%"}},
        {"filename", kGood, {"a Z09._$-", times(40, 'x')}},
        {"filename", API_E_INVALID_CHARACTER, {"", "a/b", "a\\b", "a\n"}},
        {"filename", API_E_INVALID_STRING_LENGTH_TOO_LONG, {times(41, 'x')}},
        {"base64", kGood, {"Y/ j==", ""}},
        {"base64", API_E_INVALID_OPTION, {"YW+j", "=a"}},
        {"string_ext", kGood, {"\x01\xff%", bytes("\0"sv)}},
        {"string_ext", API_E_INVALID_STRING, {""}},
        {"string_ext", API_E_INVALID_CHARACTER, {"a\""}},
        {"serial_flags", API_E_INVALID_STRING_FORMAT, {"a;b"}},
        {"ssid", kGood, {"\x01 \"\xff", times(32, 'x')}},
        {"ssid", API_E_INVALID_STRING_LENGTH_TOO_LONG, {times(33, 'x')}},
    });
}

TEST_F(CheckTest, Numbers)
{
    const std::string max64 = "9223372036854775807";
    const std::string beyond64 = "9223372036854775808";
    const std::string wraps32 = "4294967297"; // 1 in 32 bits
    const std::string wraps64 = "18446744073709551617";
    const std::string digits400 = times(400, '9');
    expect({
        {"boolean", API_E_INVALID_BOOLEAN_VALUE, {"2", "", "01"}},
        {"integer", kGood, {max64, times(500, '0') + "1"}},
        {"integer", API_E_INVALID_INTEGER_FORMAT, {"", "-", "-1", "1 ", "+1", beyond64, digits400}},
        {"integer_set 1 007 12x", kGood, {"7", "007", "12"}},
        {"integer_set 1 007 12x", API_E_INVALID_INTEGER_FORMAT, {"8", "7x", "", wraps32, wraps64}},
        {"integer_range 1 10", kGood, {"1", "10", "0000000000000000000000000000010"}},
        {"integer_range 1 10", API_E_INVALID_INTEGER_RANGE, {"0", "11", wraps32, wraps64, digits400}},
        {"integer_range 1 10", API_E_INVALID_INTEGER_FORMAT, {"+3", " 3", "-1"}},
        {"integer_range 0 99999999999999999999", kGood, {"0", max64}},
        {"integer_range 0 99999999999999999999", API_E_INVALID_INTEGER_RANGE, {beyond64}},
        {"integer_range", API_E_INVALID_INTEGER_RANGE, {"1"}},
        {"signed_integer", kGood, {"-", "-0", "-9223372036854775808"}},
        {"signed_integer", API_E_INVALID_SIGNED_INTEGER_FORMAT, {"", "--1", "1-", "-9223372036854775809"}},
        {"signed_integer_range -10 10", kGood, {"-10", "10", "-"}},
        {"signed_integer_range -10 10", API_E_INVALID_SIGNED_INTEGER_RANGE, {"-11", "11", wraps32, wraps64}},
        {"signed_integer_range -10 10", API_E_INVALID_SIGNED_INTEGER_FORMAT, {"1.0", ""}},
        // The members, and what lies between the first two.
        {"signed_integer_set -10 0 10", kGood, {"-10", "-3", "-", "10"}},
        {"signed_integer_set -10 0 10", API_E_INVALID_SIGNED_INTEGER_RANGE, {"1", "-11", "4294967306"}},
        {"float", kGood, {"1.5", "-.5", "-", "-0.0", times(300, '9')}},
        {"float", API_E_INVALID_FLOAT, {".5", "1.", "1.2.3", "1.-2", "1e3", "", "nan", "0x1", digits400}},
        {"float_range -0.5 2.25", kGood, {"-0.5", "2.25", "-"}},
        {"float_range -0.5 2.25", API_E_INVALID_FLOAT_RANGE, {"-0.51", "2.2500000001", times(300, '9')}},
        {"hexadecimal", API_E_INVALID_HEXADECIMAL, {"0x1f", "g"}},
        {"portnumber", kGood, {"0", "65535", "00080"}},
        {"portnumber", API_E_INVALID_PORT_NUMBER_FORMAT, {"65536", "4294967376", "18446744073709551696"}},
        {"portnumber", API_E_INVALID_INTEGER_FORMAT, {"-1", "", "80 "}},
    });
}

TEST_F(CheckTest, Timecode)
{
    expect({
        {"timecode", kGood, {"19700101T00:00:00", "20371231T23:59:59", "20240229T12:00:00"}},
        {"timecode",
         API_E_INVALID_DATE_RANGE,
         {"19691231T23:59:59", "20380101T00:00:00", "20370001T00:00:00", "20371301T00:00:00",
          "20370100T00:00:00", "20230229T00:00:00", "20370101T24:00:00", "20370101T00:60:00",
          "20370101T00:00:60", "2037010aT00:00:00", "20370101T00:-1:00"}},
        {"timecode",
         API_E_INVALID_DATE_FORMAT,
         {"2037-01-01T00:00", "20370101 00:00:00", "20370101T00:00:000", "20370101T00-00:00", ""}},
    });
}

TEST_F(CheckTest, AddressesAndNames)
{
    using namespace std::string_view_literals;
    const std::string label63 = times(63, 'a');
    const std::string labels250 =
        times(62, 'a') + "." + times(62, 'b') + "." + times(62, 'c') + "." + times(61, 'd');
    const std::string huge = times(1 << 20, '1');
    expect({
        {"ipaddress", kGood, {"0.0.0.0", "255.255.255.255"}},
        {"ipaddress",
         API_E_INVALID_IP_ADDRESS_FORMAT,
         {"256.0.0.1", "1.2.3", "::1", bytes("1.2.3.4\0x"sv), huge}},
        {"multicast_ipaddress", kGood, {"224.0.0.0", "239.255.255.255"}},
        {"multicast_ipaddress", API_E_INVALID_MULTICAST_IP_ADDRESS_FORMAT, {"223.255.255.255", "240.0.0.0"}},
        {"multicast_ipaddress", API_E_INVALID_IP_ADDRESS_FORMAT, {"224.0.0"}},
        {"submask", kGood, {"128.0.0.0", "255.255.255.0", "255.255.255.255"}},
        {"submask", API_E_INVALID_SUBMASK_FORMAT, {"0.0.0.0", "0.255.0.0", "255.0.255.0", "255.255.255.1"}},
        {"submask", API_E_INVALID_IP_ADDRESS_FORMAT, {"255.255.256.0"}},
        {"macaddress", kGood, {"00:1a:2B:ff:00:01", "1:2:3:4:5:6"}},
        {"macaddress",
         API_E_INVALID_MAC_ADDRESS_FORMAT,
         {"1:2:3:4:5", "1:2:3:4:5:100", "1:2:3:4:5:6:7", "1:2:3:4::6", " 1:2:3:4:5:6", "1-2-3-4-5-6",
          bytes("1:2:3:4:5:6\0"sv), ""}},
        {"hostname", kGood, {"cam-1", label63, "local", "xlocal12"}},
        {"hostname",
         API_E_INVALID_HOSTNAME_FORMAT,
         {label63 + "a", "-cam", "", "cam.local", "mylocal", "xlocal1", "a_b", "cam\n"}},
        {"hostname", API_E_INVALID_DOMAIN_NAME_FORMAT, {"cam-"}},
        {"domainname", kGood, {"10.0.0.1", label63 + ".org", labels250 + ".de"}},
        {"domainname",
         API_E_INVALID_DOMAIN_NAME_FORMAT,
         {"", "a-.b", "a.b-", "a..b", ".a", "a.", "-a.b", "a_b.org", label63 + "a.org", labels250 + ".com"}},
        {"domainname", API_E_INVALID_HOSTNAME_FORMAT, {"cam.local", "cam.local."}},
        {"domainname_list", kGood, {"", " a.org:10.0.0.1  b "}},
        {"domainname_list", API_E_INVALID_DOMAIN_NAME_FORMAT, {"a.org cam.local", "a,b"}},
        {"ip6address", kGood, {"::", "2001:db8::1", "::ffff:192.0.2.1"}},
        {"ip6address",
         "##Invalid IPv6 address format#",
         {"", "192.0.2.1", "fe80::1%eth0", "[::1]", "1:2:3:4:5:6:7:8:9", bytes("::1\0"sv)}},
        {"ip_prefix", kGood, {"0.0.0.0/0", "192.0.2.7/32", "2001:db8::/128"}},
        {"ip_prefix",
         "##Invalid network prefix#",
         {"", "/", "192.0.2.7", "192.0.2.7/", "192.0.2.7/33", "::/129", "192.0.2.7/-1", "192.0.2.7/255.0.0.0",
          "::/8/8", "192.0.2.7/4294967304"}},
        {"ip_prefix 4", "##Invalid network prefix#", {"::/8"}},
        {"ip_prefix 6", "##Invalid network prefix#", {"10.0.0.0/8"}},
        {"address_list 2", kGood, {"", "192.0.2.1", " 192.0.2.1  2001:db8::1 "}},
        {"address_list 2", "##Invalid list#", {"1.1.1.1 2.2.2.2 3.3.3.3", "a.org", "1.1.1.1,2.2.2.2"}},
        {"host_list", kGood, {"a.org 192.0.2.1 2001:db8::1 b c d e f g h"}},
        {"host_list", "##Invalid list#", {"a_b", "2001:db8:::1"}},
        {"url http https",
         kGood,
         {"http://a.org", "https://a.org:8443/x?y=%20#z", "http://[2001:db8::1]/", "http://192.0.2.1:0?q"}},
        {"url http https",
         "##Invalid URL#",
         {"", "http", "http:", "http://", "http:///x", "ftp://a.org", "HTTP://a.org",
          "http://a.org:", "http://a.org:65536/", "http://a.org:x", "http://[::1", "http://[::1]80",
          "http://[a.org]/", "http://2001:db8::1/", "http://user:secret@a.org/", "http://a.org/a b",
          "http://a.org/\xc3\xa9", "http://a.org/\"", "://a.org"}},
        {"url", "##Invalid URL#", {"http://a.org"}},
    });
}

TEST_F(CheckTest, TimeZones)
{
    const TempFolder &root = appliance_root();
    root.write("usr/share/zoneinfo/Area/Town", "TZif2");
    root.write("usr/share/zoneinfo/leapseconds", "# no zone");
    root.write("etc/secret", "TZif2");
    expect({
        {"timezone", kGood, {"UTC", "Area/Town"}},
        {"timezone",
         "##Invalid time zone#",
         {"", "Area", "Area/", "Area/Nowhere", "leapseconds", "../../../etc/secret", "/Area/Town",
          "Area//Town\n"}},
    });
}

TEST_F(CheckTest, Profiles)
{
    const TempFolder &root = appliance_root();
    root.write("etc/profiles/studio.hdf", "Encoder.Profiles.name = studio\n");
    root.write("etc/profiles/other.hdf", "Decoder.Profiles.name = other\n");
    ASSERT_EQ(profiledb_load(), 0);
    expect({
        {"profile", kGood, {"studio", "default"}},
        {"profile", kInvalidProfile, {"missing", "", ".", "a\n"}},
        {"profile2", kGood, {"studio"}},
        {"profile2", kInvalidProfile, {"other", "default", "missing", "../profiles/studio"}},
    });
}

TEST_F(CheckTest, AlternativesInOrderAndTheLastErrorIsReported)
{
    std::string fifty_one = "string_set";
    for (int i = 1; i <= 51; ++i)
        fifty_one += " m" + std::to_string(i);
    expect({
        {"integer_range 1 10,blank", API_E_INVALID_OPTION, {"11"}},
        {"integer_set 1 , integer_set 2", kGood, {"1", "2"}},
        {"integer_range\r\n1 10", kGood, {"5"}},
        {"boolean,no_such_type", kUndefined, {"2"}},
        {"boolean, ", kUndefined, {"2"}},
        {",", kUndefined, {"1"}},
        {"", kGood, {"\x01", ""}}, // no type
        {fifty_one.c_str(), kGood, {"m50"}},
        {fifty_one.c_str(), API_E_INVALID_STRING_FORMAT, {"m51"}},
    });
    metaDB.set("Group.type", "boolean");
    metaDB.set("Group.member.perm", "0666");
    EXPECT_EQ(cfuncmap_check("Group.member", "x"), "##Invalid boolean value#: x");
}

// A reply or a log is not to be forged, nor a password to be read.
TEST_F(CheckTest, ErrorsAndLogs)
{
    EXPECT_EQ(check("boolean", times(1023, 'v')),
              std::string(API_E_INVALID_BOOLEAN_VALUE) + ": " + times(255 - 24 - 2, 'v'));
    EXPECT_EQ(check("boolean", "a\nb\r\t\x7f\x1b[c"),
              std::string(API_E_INVALID_BOOLEAN_VALUE) + ": a b    [c");
    metaDB.set(std::string(kApi) + ".attr", "name");
    const TempFolder folder;
    qv_log_start(4, false, false, folder.path("log").c_str(), false, "test");
    check("password 8 63", "Secret");
    check("password_old", "Secret");
    metaDB.set("Other.pass.type", "password 8 63");
    metaDB.set(std::string(kApi) + ".link", "Other.pass");
    check("boolean", "Secret");
    metaDB.set(std::string(kApi) + ".link", "");
    check("boolean", "Public\nforged");
    check("no_such_type", "Public\nforged");
    qv_log_stop();
    const std::string log = folder.read("log");
    for (const char *line :
         {"   Encoder.Profiles.name: password fail [##Password too short#: *******]\n",
          "boolean fail [##Invalid boolean value#: *******]\n",
          "boolean fail [##Invalid boolean value#: Public forged]\n",
          "Undefined check function: param:Encoder.Profiles.name value:Public\\x0Aforged\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("Secret"), std::string::npos);
}

} // namespace
} // namespace qvcd
