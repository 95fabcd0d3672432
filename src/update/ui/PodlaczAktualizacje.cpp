#include "update/ui/PodlaczAktualizacje.h"

#include <QCoreApplication>
#include <QStringList>

#include <vector>

#include "common/Tpf_GlobalProgramInfo.h"
#include "platform/FileSystem.h"
#include "platform/Target.h"
#include "profiles/ui/TMainForm.h"
#include "update/FinaliserHandOff.h"
#include "update/ui/TZuUpdateAutoCheck.h"
#include "update/ui/TZuUpdateDialog.h"
#include "update/ui/TZuUpdateKomponent.h"

namespace velmora {

namespace {

// The registered name of the program's own file: Windows releases know it
// as "Velmora.exe"; elsewhere it is the file's own name.
std::u16string PlikIDProgramu(const std::u16string& sciezka) {
    if (platform::kTargetName == u"windows") return u"Velmora.exe";
    std::size_t i = sciezka.size();
    while (i > 0 && !platform::IsPathSeparator(sciezka[i - 1])) --i;
    return sciezka.substr(i);
}

} // namespace

void PodlaczAktualizacje(TMainForm& okno) {
    // The restarted program gets the parameters this one got; the client
    // takes them when it is made.
    std::vector<std::u16string> parametry;
    const QStringList argumenty = QCoreApplication::arguments();
    for (qsizetype i = 1; i < argumenty.size(); ++i) parametry.push_back(argumenty[i].toStdU16String());
    UstawParametryProgramu(std::move(parametry));

    // A window deletes its children in the order they were made: the two
    // users of the client come first, so that they have ended before the
    // client goes.
    auto* ZuUpdateDialog1 = new TZuUpdateDialog(&okno);
    auto* ZuUpdateAutoCheck1 = new TZuUpdateAutoCheck(&okno);

    auto* ZuUpdate1 = new TZuUpdateKomponent(&okno);
    ZuUpdate1->setObjectName(QStringLiteral("ZuUpdate1"));
    TZuUpdate& u = ZuUpdate1->Klient();
    u.SetProgramID_Auto(true);
    u.SetProgramID(u"00-000-00-");
    u.SetTimeOut(5000);
    u.SetKopiaZrob(true);
    u.SetKopiaStr(u".OLD");
    u.SetPobierzBraki(true);
    u.SetCMDDodajParams(true);
    u.SetPlikiVerExt(u".puv");
    u.SetPlikiAktBackExt(u".puu");
    const std::u16string program = platform::ExecutablePath();
    u.Pliki().Add({PlikIDProgramu(program), ProgramInfo().Wersja(), program});

    ZuUpdateDialog1->setObjectName(QStringLiteral("ZuUpdateDialog1"));
    ZuUpdateDialog1->SetZuUpdate(&u);
    ZuUpdateDialog1->SetAutoCloseAfterAkt(false);
    ZuUpdateDialog1->OnAktualizacjaEnd = [&okno](TZuUpdateDialog*) { okno.ZuUpdateDialog1AktualizacjaEnd(); };

    ZuUpdateAutoCheck1->setObjectName(QStringLiteral("ZuUpdateAutoCheck1"));
    ZuUpdateAutoCheck1->SetAutoUpdate(false);
    ZuUpdateAutoCheck1->SetZuUpdate(&u);
    ZuUpdateAutoCheck1->SetIntervalMin(120);
    ZuUpdateAutoCheck1->SetDisableAfterInfo(true);
    ZuUpdateAutoCheck1->SetEnabled(true);
    ZuUpdateAutoCheck1->OnUpdateAvailable = [&okno](TZuUpdateAutoCheck*, bool& Download) {
        okno.ZuUpdateAutoCheck1UpdateAvailable(Download);
    };

    TMainForm::TAktualizacje a;
    a.Sprawdz = [ZuUpdateDialog1] { ZuUpdateDialog1->Execute(); };
    a.SprawdzWTle = [ZuUpdateAutoCheck1] { ZuUpdateAutoCheck1->CheckForNewVersionNow(); };
    a.Zakoncz = [ZuUpdateDialog1, ZuUpdateAutoCheck1] {
        ZuUpdateAutoCheck1->SetEnabled(false);
        ZuUpdateDialog1->Zakoncz();
        ZuUpdateAutoCheck1->Zakoncz();
    };
    okno.SetAktualizacje(std::move(a));
}

} // namespace velmora
