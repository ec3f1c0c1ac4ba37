// The credential mask: one row per case (input, output, masks), and every
// output redacted again changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/snapshots/redact.h"

namespace redact_test {

namespace snap = tarv_code_domain::snapshots;

namespace {

struct Case {
  std::string in;
  std::string out;
  size_t count;
};

// Tails long enough for every prefix rule; no secret-name word inside.
const std::string k20 = "0123456789abcdefghij";
const std::string k36 = k20 + "klmnopqrstuvwxyz";

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      // Private-key blocks.
      {"a -----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY----- b", "a *** b", 1},
      {"k -----BEGIN PRIVATE KEY-----\nMIIE\nno end", "k ***", 1},
      {"-----BEGIN EC PRIVATE KEY-----\nMIIE\n-----END EC", "***", 1},
      {"-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----", 0},
      {"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", 0},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY----- mid -----BEGIN CERTIFICATE-----x",
       "*** mid -----BEGIN CERTIFICATE-----x", 1},
      // User information in URLs.
      {"clone https://user:pa55@git.example.com/r.git ok", "clone https://***@git.example.com/r.git ok", 1},
      {"(postgres://admin:pw@db:5432/app)", "(postgres://***@db:5432/app)", 1},
      {"redis://u:p@ss@cache:6379", "redis://***@cache:6379", 1},
      {"9x+s://a:b@h", "9x+s://***@h", 1},
      {"git clone https://ghp_x1@github.com/o/r.git", "git clone https://***@github.com/o/r.git", 1},
      {"https://host/p@u:pw https://host?q=a:b@c https://h#a:b@c",
       "https://host/p@u:pw https://host?q=a:b@c https://h#a:b@c", 0},
      {"https://@host 123://a:b@host ://a:b@c", "https://@host 123://a:b@host ://a:b@c", 0},
      // A URL inside another one (a redirect target) and URLs chained by '@'.
      {"see https://x.example/r?next=redis://:pw@cache/0 ok", "see https://x.example/r?next=redis://***@cache/0 ok", 1},
      {"https://a:b@c@d://e:f@g/h", "https://***@d://***@g/h", 2},
      {"redis://:p/w@ss@host a://h:w;b://u:p@h2/y", "redis://***@host a://h:w;b://***@h2/y", 2},
      // A masked value held the '/' that ended the authority.
      {"s://token=a/b;x@h", "s://***@h", 2},
      // URLs inside JSON strings that escape the slash.
      {R"({"url":"mysql:\/\/root:s3cr3t@db\/app","b":"https:\/\/h\/p"})",
       R"({"url":"mysql:\/\/***@db\/app","b":"https:\/\/h\/p"})", 1},
      // Service prefixes: thresholds and word starts.
      {"key ghp_" + k36, "key ***", 1},
      {"ghp_" + k20.substr(1), "ghp_" + k20.substr(1), 0},
      {"github_pat_" + k20 + " glpat-" + k20.substr(4), "*** ***", 2},
      {"AKIA" + std::string(16, 'Q') + " AKIA" + std::string(15, 'Q'), "*** AKIA" + std::string(15, 'Q'), 1},
      {"sk_live_12345678 sk_test_1234567", "*** sk_test_1234567", 1},
      {"xoxb-1234567890 sk-" + k20 + " npm_" + k36 + " AIza" + k36, "*** *** *** ***", 4},
      {"xghp_" + k20 + " 1ghp_" + k20 + " _ghp_" + k20,
       "xghp_" + k20 + " 1ghp_" + k20 + " _ghp_" + k20, 0},
      {"a-ghp_" + k20 + " b.ghp_" + k20 + " c/ghp_" + k20 + " d=ghp_" + k20, "a-*** b.*** c/*** d=***", 4},
      // Web tokens.
      {"jwt eyJhbGciOi.eyJzdWIi.sig-_x.rest", "jwt ***.rest", 1},
      {"eyJhbGciOi.eyJz. tail", "*** tail", 1},
      {"eyJhbGciO.eyJzdWIi.sig eyJhbGciOi.eyJ.sig", "eyJhbGciO.eyJzdWIi.sig eyJhbGciOi.eyJ.sig", 0},
      // Bearer and Basic credentials.
      {"Authorization: Bearer abcdefg", "Authorization: Bearer abcdefg", 0},
      {"Authorization: Bearer abcdefgh", "Authorization: Bearer ***", 1},
      {"BEARER   a.b/c~d=e,", "BEARER   ***,", 1},
      // The token scheme of an Authorization header (a web framework's API
      // tokens); the word token elsewhere is prose.
      {"> Authorization: Token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b\n'authorization':  token abc/defgh",
       "> Authorization: Token ***\n'authorization':  token ***", 2},
      {"Authorization: token abcdefg; the token expiredxyz; auth: token abcdefghij",
       "Authorization: token abcdefg; the token expiredxyz; auth: token abcdefghij", 0},
      {"use basic authentication; basic abcdefgh", "use basic authentication; basic abcdefgh", 0},
      // A secret-looking name whose value is a scheme word: the credential
      // after the word goes into the value's mask, quoted or not, in a
      // header given to curl, and inside a connection string's password.
      {"X-Auth-Token: Bearer 9f8e7d6c5b4a39281706 ok", "X-Auth-Token: *** ok", 1},
      {R"(token = "Bearer abcdefgh12345")", R"(token = "***")", 1},
      {"API_KEY: Basic dXNlcjpwYXNz==; x", "API_KEY: ***; x", 1},
      {"X-Api-Key: token   abc123def456", "X-Api-Key: ***", 1},
      {"curl -H 'X-Auth-Token: Bearer 9f8e7d6c' -H \"Authorization: Bearer 9f8e7d6c\" h",
       "curl -H 'X-Auth-Token: ***' -H \"Authorization: Bearer ***\" h", 2},
      {"Server=db;Pwd=api_key=Basic dXNlcjpw;", "Server=db;Pwd=***;", 1},
      // A credential that other rules read on from stays apart: the word
      // alone is masked, and what follows is read as before.
      {"token: Bearer Bearer abcdefghij", "token: *** Bearer ***", 2},
      {"token: Bearer curl -u a:b", "token: *** curl -u ***", 2},
      {"Authorization: Basic dXNlcjpwYXNz basic abc/defg", "Authorization: Basic *** basic ***", 2},
      // Assignments to secret-looking names.
      {R"(password = "hunter 2")", R"(password = "***")", 1},
      {R"({"password": "hunter2", "user": "bob"})", R"({"password": "***", "user": "bob"})", 1},
      {R"(if token == "abc" || TOKEN::value || token=~/x/)", R"(if token == "abc" || TOKEN::value || token=~/x/)", 0},
      {"SALT=\nsalt = \"\" passwordless login", "SALT=\nsalt = \"\" passwordless login", 0},
      {"x-api-key: abc123\nTOKENS=abc&secretary: jane", "x-api-key: ***\nTOKENS=***&secretary: ***", 3},
      {"db_password := s3cr3t; :api_key => 'abc'", "db_password := ***; :api_key => '***'", 2},
      {"password='open\nnext", "password='***\nnext", 1},
      {"API_KEY=*** token: \"***\"", "API_KEY=*** token: \"***\"", 0},
      // An escaped quote does not end a quoted value; a line feed still does.
      {R"({"password": "ab\"cd ef", "user": "bob"})", R"({"password": "***", "user": "bob"})", 1},
      {R"(password='it\'s' x="a\\" y)", R"(password='***' x="a\\" y)", 1},
      {"password=\"ab\\\nnext\"", "password=\"***\nnext\"", 1},
      // Password variables named by their suffix, as CI logs print them.
      {"DB_PASS=p4ss mysql_pwd: 'x y' MY-PGPASS=z", "DB_PASS=*** mysql_pwd: '***' MY-PGPASS=***", 3},
      {"pass=3 bypass=1 OLDPWD=/tmp DB_PASS_FILE=/run/s", "pass=3 bypass=1 OLDPWD=/tmp DB_PASS_FILE=/run/s", 0},
      // Connection strings: their password and account key keys; the shell's
      // working directory is no password.
      {"Server=db;User Id=sa;Pwd=hunter2;", "Server=db;User Id=sa;Pwd=***;", 1},
      {"pwd=hunter2;Server=db PWD=/home/ci cd PWD=x", "pwd=***;Server=db PWD=/home/ci cd PWD=x", 1},
      {"AccountName=a;AccountKey=abc+/==;x storage_account_key: k", "AccountName=a;AccountKey=***;x storage_account_key: ***",
       2},
      // Signatures of signed URLs are query parameters only.
      {"https://a.blob.core.windows.net/c?sv=2022&sp=r&sig=ab%2Fc%3D#f sig=x signature=y",
       "https://a.blob.core.windows.net/c?sv=2022&sp=r&sig=*** sig=x signature=y", 1},
      {"https://b.s3.amazonaws.com/k?X-Amz-Date=1&X-Amz-Signature=0a1b2c&x=1", "https://b.s3.amazonaws.com/k?X-Amz-Date=1&X-Amz-Signature=***&x=1", 1},
      // Word starts after '-' inside one run of token bytes.
      {"a-b-password=v x-token-y z=1 token=v", "a-b-password=*** x-token-y z=1 token=***", 2},
      {"--password=v Basic abcdefgH-password=v", "--password=*** Basic ***-password=***", 3},
      {"eyJshort-eyJ x eyJaaaaaaaaaa.eyJc.s", "eyJshort-eyJ x ***", 1},
      // Passwords in the flags of commands that take one; the user name
      // stays unless it shares the token (`user:pw`).
      {"curl -u user:pw https://h/x; curl --user 'bob:s3 cr3t' -s h; curl -sS --user=al:x -uroot:pw h",
       "curl -u *** https://h/x; curl --user '***' -s h; curl -sS --user=*** -u*** h", 4},
      {"curl \"https://h/?a=1&b=2\" -U px:pw --proxy-user p:q", "curl \"https://h/?a=1&b=2\" -U *** --proxy-user ***", 2},
      {"curl -u user https://h; curl -u user: h; curl -u ***", "curl -u user https://h; curl -u user: h; curl -u ***", 0},
      {"docker login -u ci -p hunter2 reg.io && docker login --password h2 r; podman login --password=h3",
       "docker login -u ci -p *** reg.io && docker login --password *** r; podman login --password=***", 3},
      // The mysql clients take a password attached only; a word after `-p`
      // is the database.
      {"mysql -u root -phunter2 app\n/usr/bin/mysqldump -h db -p 's3 c' --password \"x y\" db",
       "mysql -u root -p*** app\n/usr/bin/mysqldump -h db -p 's3 c' --password \"x y\" db", 1},
      {"docker login -u ci -p 's3 c' reg; helm registry login --password \"x y\" r",
       "docker login -u ci -p '***' reg; helm registry login --password \"***\" r", 2},
      {"mysql --password=pa,ss -ppa,ss; x --password-curl=y -u a:b", "mysql --password=*** -p***; x --password-curl=*** -u a:b",
       3},
      // Flags that only look like passwords.
      {"docker login --password-stdin -u ci; docker run -p 8080:80 img; use -p 22 or -u me:x\nmysql -p -u root",
       "docker login --password-stdin -u ci; docker run -p 8080:80 img; use -p 22 or -u me:x\nmysql -p -u root", 0},
      {"mysql-p x curls -u a:b mysql\n-p x", "mysql-p x curls -u a:b mysql\n-p x", 0},
      {"PGPASSWORD=s3cr3t psql; export MYSQL_PWD='x'", "PGPASSWORD=*** psql; export MYSQL_PWD='***'", 2},
      // A URL password holding a ','; a ',' elsewhere still ends the URL.
      {"https://u:pa,ss@h/x,y redis://:a,b,c@r ftp://u:p/a,b@h", "https://***@h/x,y redis://***@r ftp://***@h", 3},
      {"http://h:80,http://u:p@k https://a,b@c http://h/x,y@z", "http://h:80,http://***@k https://a,b@c http://h/x,y@z", 1},
      // Shapes whose first output still changed when redacted again: a
      // service key inside a secret-looking name; a Basic credential ending
      // at '_'; a flag's value that is also an assignment's; curl words
      // whose masks inside give them a password; masks that swallow the
      // dashes closing a begin boundary's label.
      {"A-sk_live_password=k", "A-***=***", 2},
      {"Basic 0qjIZLJ2_accesskey:p", "Basic ***:p", 1},
      {"docker login --password=h|", "docker login --password=***", 1},
      {"docker login --password=-| -p=", "docker login --password=*** -p***", 2},
      {"curl -utoken:|", "curl -u***", 1},
      {"curl -u?sig=|}:.", "curl -u***", 1},
      {"curl -u a/docker-token:|y -u p:q", "curl -u *** -u ***", 2},
      {"-----BEGIN AKIAI7sg-hFS-----END PRIVATE KEY-----", "***", 2},
      {"-----BEGIN &sig:----- PRIVATE KEY-----", "***", 2},
      {"-----BEGIN x://u:p-----@h PRIVATE KEY-----", "***", 2},
      {"-----BEGIN -----BEGIN PRIVATE KEY----------END -----PRIVATE KEY-----", "***PRIVATE KEY-----", 1},
      // Passes together, and UTF-8 around masks.
      {"https://u:p@h token=abc", "https://***@h token=***", 2},
      {"é password=ünï ü", "é password=*** ü", 1},
      {"日本 ghp_" + k20 + " 語", "日本 *** 語", 1},
      {"", "", 0},
  };
  return kCases;
}

TEST(Redact, Cases) {
  for (const Case& c : cases()) {
    snap::Redaction r = snap::redact_untrusted(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.count, c.count) << c.in;
  }
}

TEST(Redact, OutputIsAFixedPoint) {
  for (const Case& c : cases()) {
    snap::Redaction again = snap::redact_untrusted(snap::redact_untrusted(c.in).text);
    EXPECT_EQ(again.count, 0u) << c.in;
    EXPECT_EQ(again.text, c.out) << c.in;
    EXPECT_EQ(snap::mask_service_keys(snap::mask_service_keys(c.in).text).count, 0u) << c.in;
  }
}

TEST(Redact, MaskUserinfo) {
  EXPECT_EQ(snap::mask_userinfo("ftp://a:b@h/x@y"), std::optional<std::string>("ftp://***@h/x@y"));
  EXPECT_EQ(snap::mask_userinfo("ftp://***@h"), std::nullopt);
  EXPECT_EQ(snap::mask_userinfo("a:b@h"), std::nullopt);
  EXPECT_EQ(snap::mask_userinfo("ftp://a:b/c@h/x"), std::optional<std::string>("ftp://***@h/x"));
  EXPECT_EQ(snap::mask_userinfo("ftp://h:21/x@y"), std::nullopt);
}

}  // namespace

}  // namespace redact_test
