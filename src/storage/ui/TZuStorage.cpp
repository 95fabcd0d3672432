/*
 * Saves and restores a window's placement, scale, listed component properties and registered
 * variables as pairs of name and text, using virtual calls for the actual storing. An event filter
 * on the owner starts a read when the program shows the window and a write once a close is
 * accepted; for a dialog the finished signal starts the write. Both passes follow one order:
 * settle file name and section, open a handle, select a kind of data with UstawTyp, move its
 * values, close. WlasciwoscNaTekst and TekstNaWlasciwosc hold the two directions of the property
 * format and have to be changed together. The density override and the error handler are shared by
 * the whole process.
 */
#include "storage/ui/TZuStorage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

#include <cmath>
#include <limits>

#include "base/Error.h"
#include "storage/ui/TGlobalnaSkalaFormy.h"
#include "storage/ui/TSkalaFormyEditForm.h"

namespace velmora {

namespace {

// Zero or less means no override, so GestoscEkranu asks the screen.
int g_gestoscEkranu = 0;

// A function-local static is built on first use, so a handler can be installed even while other
// static objects are still being constructed.
std::function<void(std::exception_ptr)>& ObslugaBledow() {
    static std::function<void(std::exception_ptr)> obsluga;
    return obsluga;
}

// Searches the descendants at all depths but not the owner itself. With duplicate names the first
// one findChildren returns wins. The owner must not be null.
QObject* ZnajdzKomponent(QWidget* owner, const QString& nazwa) {
    for (QObject* o : owner->findChildren<QObject*>()) {
        if (o->objectName().compare(nazwa, Qt::CaseInsensitive) == 0) return o;
    }
    return nullptr;
}

// A loop is used because QMetaObject::indexOfProperty compares names with case. Inherited
// properties have the lower indexes, so they are met first; prop is left as it was when nothing
// matches.
bool ZnajdzWlasciwosc(const QObject* obj, const QString& nazwa, QMetaProperty& prop) {
    const QMetaObject* mo = obj->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (QString::fromLatin1(p.name()).compare(nazwa, Qt::CaseInsensitive) == 0) {
            prop = p;
            return true;
        }
    }
    return false;
}

// Decimal as StrToIntDef reads it: an optional sign and digits only.
bool ParsujInt(const QString& text, long long& value) {
    // toLongLong by itself accepts white space around the number, so " 12" has to be turned away
    // before it is called.
    if (text.isEmpty() || text.at(0).isSpace() || text.back().isSpace()) return false;
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok;
}

// A 32-bit ordinal: a number outside the 32-bit range counts as unparsable,
// as it does for StrToIntDef, instead of wrapping to some other value.
bool ParsujInt32(const QString& text, long long& value, long long max = std::numeric_limits<std::int32_t>::max()) {
    // value is overwritten even when the range check fails: 3000000000 with the default maximum
    // leaves that number in value and returns false. Callers must test the result first.
    return ParsujInt(text, value) && value >= std::numeric_limits<std::int32_t>::min() && value <= max;
}

// Zero can be a real enum value, so a miss is told apart by found and not by the returned 0.
int EnumLookup(const QMetaEnum& e, const QString& word, bool& found) {
    for (int i = 0; i < e.keyCount(); ++i) {
        if (QString::fromLatin1(e.key(i)).compare(word, Qt::CaseInsensitive) == 0) {
            found = true;
            return e.value(i);
        }
    }
    found = false;
    return 0;
}

// The general number format of the settings files: Qt's "g" writes an
// exponent as "e+20" or "e-05"; the files have "E20" and "E-5" (an
// uppercase E, a sign only when negative, no leading zeros).
QString OgolnyFormat(double v, int precyzja) {
    QString t = QString::number(v, 'g', precyzja);
    const qsizetype e = t.indexOf(QLatin1Char('e'));
    if (e < 0) return t;
    // For 1.5e-7 Qt gives "1.5e-07": the sign is noted and taken off, the leading zero goes, and
    // "1.5E-7" is put together. The last digit is kept even if it is a zero.
    QString wykladnik = t.mid(e + 1);
    const bool ujemny = wykladnik.startsWith(QLatin1Char('-'));
    if (ujemny || wykladnik.startsWith(QLatin1Char('+'))) wykladnik.remove(0, 1);
    while (wykladnik.size() > 1 && wykladnik.at(0) == QLatin1Char('0')) wykladnik.remove(0, 1);
    return t.left(e) + QLatin1Char('E') + (ujemny ? QStringLiteral("-") : QString()) + wykladnik;
}

// v & (v - 1) clears the lowest set bit, so only a single bit leaves zero: 8 & 7 is 0, while 6 & 5
// is 4. Zero itself has no bit and is excluded first.
bool JedenBit(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

} // namespace

// "A.B.C" gives "A" and "B.C". Without a dot the outputs stay untouched, but with an empty half,
// as in ".B", they are already assigned when false is returned.
bool RozdzielNazwe(const QString& nazwa, QString& komponent, QString& wlasciwosc) {
    const qsizetype dot = nazwa.indexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    komponent = nazwa.left(dot);
    wlasciwosc = nazwa.mid(dot + 1);
    return !komponent.isEmpty() && !wlasciwosc.isEmpty();
}

bool WlasciwoscNaTekst(const QObject* obj, const QMetaProperty& prop, QString& tekst) {
    const QVariant v = prop.read(obj);
    tekst.clear();
    bool stringLike = false;
    if (prop.isEnumType()) {
        const QMetaEnum e = prop.enumerator();
        // The value is taken as unsigned so that the bit test below also covers bit 31.
        const unsigned value = static_cast<unsigned>(v.toInt());
        if (prop.isFlagType()) {
            QStringList keys;
            for (int bit = 0; bit < 32; ++bit) {
                const unsigned mask = 1u << bit;
                // Only keys that stand for one bit are written, and a set bit without such a key
                // is left out. With keys a = 1 and b = 4, the value 5 becomes "[a,b]"; zero
                // becomes "[]", which is not empty and so is still stored.
                if (!(value & mask)) continue;
                if (const char* key = e.valueToKey(static_cast<int>(mask))) keys << QString::fromLatin1(key);
            }
            tekst = QLatin1Char('[') + keys.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            const char* key = e.valueToKey(static_cast<int>(value));
            // A value that has no key cannot be written by name, so the property counts as one
            // without text.
            if (!key) return false;
            tekst = QString::fromLatin1(key);
        }
    } else {
        switch (prop.metaType().id()) {
        case QMetaType::Bool:
            tekst = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            tekst = QString::number(v.toLongLong());
            break;
        // The unsigned 64-bit kinds need their own conversion, because their upper half does not
        // fit in long long; a 32-bit unsigned value does and goes through the branch above.
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            tekst = QString::number(v.toULongLong());
            break;
        case QMetaType::Float:
            // Seven digits keep a float 0.1 as "0.1"; nine would show the binary remainder as
            // 0.100000001. Fifteen digits do the same for a double.
            tekst = OgolnyFormat(v.toFloat(), 7);
            break;
        case QMetaType::Double:
            tekst = OgolnyFormat(v.toDouble(), 15);
            break;
        case QMetaType::Char: {
            const char c = v.value<char>();
            // A null character is stored as an empty text, which TekstNaWlasciwosc turns back into
            // char(0).
            tekst = c ? QString(QLatin1Char(c)) : QString();
            stringLike = true;
            break;
        }
        case QMetaType::QChar: {
            const QChar c = v.toChar();
            tekst = c.isNull() ? QString() : QString(c);
            stringLike = true;
            break;
        }
        case QMetaType::QString:
            tekst = v.toString();
            stringLike = true;
            break;
        case QMetaType::QByteArray:
            tekst = QString::fromLocal8Bit(v.toByteArray());
            stringLike = true;
            break;
        case QMetaType::QVariant:
            tekst = v.toString();
            break;
        default:
            return false;
        }
    }
    // For text and character kinds an empty text is a real value and must be stored, or a cleared
    // string would not be remembered. For the other kinds it means there is nothing to keep.
    return stringLike || !tekst.isEmpty();
}

std::optional<bool> TekstNaBool(const QString& tekst) {
    if (tekst.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    if (tekst.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    return std::nullopt;
}

// Bad text is treated differently by kind: an enum or a bool keeps its current value, an integer
// becomes 0, and a floating-point property throws Error. Kinds not listed in the switch are
// ignored.
void TekstNaWlasciwosc(QObject* obj, const QMetaProperty& prop, const QString& tekst) {
    if (prop.isEnumType()) {
        const QMetaEnum e = prop.enumerator();
        if (prop.isFlagType()) {
            unsigned set = 0;
            // The brackets count as separators too, so "[a, b]" splits into just "a" and "b", and
            // "[]" into no words at all.
            static const QRegularExpression separators(QStringLiteral("[ ,\\[\\]]"));
            for (const QString& word : tekst.split(separators, Qt::SkipEmptyParts)) {
                bool found = false;
                const unsigned value = static_cast<unsigned>(EnumLookup(e, word, found));
                // Unknown words and keys that combine several bits add nothing. The collected set
                // replaces the old value as a whole, so "[]" clears every flag.
                if (found && JedenBit(value)) set |= value;
            }
            prop.write(obj, QVariant::fromValue(static_cast<int>(set)));
        } else {
            bool found = false;
            const int value = EnumLookup(e, tekst, found);
            if (found) prop.write(obj, QVariant::fromValue(value));
        }
        return;
    }
    long long n = 0;
    switch (prop.metaType().id()) {
    case QMetaType::Bool:
        if (const std::optional<bool> b = TekstNaBool(tekst)) prop.write(obj, *b);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const int id = prop.metaType().id();
        // The wide kinds skip the 32-bit range check; the narrower ones go through ParsujInt32.
        const bool szeroka =
            id == QMetaType::Long || id == QMetaType::LongLong || id == QMetaType::ULong || id == QMetaType::ULongLong;
        // An unsigned 32-bit value is written above the signed range, so it
        // is read back up to its own maximum.
        const long long max = id == QMetaType::UInt ? std::numeric_limits<std::uint32_t>::max()
                                                    : std::numeric_limits<std::int32_t>::max();
        // Text such as "12x" gives 0, and so does 3000000000 for an Int, while a UInt accepts it.
        // The zero is written; the old value is not kept.
        if (!(szeroka ? ParsujInt(tekst, n) : ParsujInt32(tekst, n, max))) n = 0;
        // The number is converted to the property's own type first, so that write receives exactly
        // the type it declares.
        QVariant v(n);
        v.convert(prop.metaType());
        prop.write(obj, v);
        break;
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        bool ok = false;
        // White space around the number is allowed here, unlike for integers, and the decimal
        // separator is a point whatever the system locale.
        const double d = tekst.trimmed().toDouble(&ok);
        if (!ok) throw Error(u"Nieprawidłowa wartość zmiennoprzecinkowa: \"" + tekst.toStdU16String() + u"\"");
        QVariant v(d);
        v.convert(prop.metaType());
        prop.write(obj, v);
        break;
    }
    case QMetaType::Char: {
        const QByteArray b = tekst.left(1).toLocal8Bit();
        prop.write(obj, QVariant::fromValue(b.isEmpty() ? char(0) : b.at(0)));
        break;
    }
    case QMetaType::QChar:
        prop.write(obj, tekst.isEmpty() ? QChar() : tekst.at(0));
        break;
    case QMetaType::QString:
        prop.write(obj, tekst);
        break;
    case QMetaType::QByteArray:
        prop.write(obj, tekst.toLocal8Bit());
        break;
    case QMetaType::QVariant:
        // A variant property gets a string back, whatever type it held when it was written.
        prop.write(obj, QVariant::fromValue(QVariant(tekst)));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------

TZuStorage::TZuStorage(QWidget* owner) : QObject(owner), m_owner(owner) {
    if (owner) {
        m_sekcja = owner->objectName();
        owner->installEventFilter(this);
        if (auto* dialog = qobject_cast<QDialog*>(owner)) {
            // A dialog ended by accept() or reject() gets no close event; its
            // end is its close.
            connect(dialog, &QDialog::finished, this, [this] {
                // The flag is read when the dialog ends, not when the signal is connected, so
                // switching Aktywny off later still prevents the write.
                if (m_aktywny) ZapiszWszystko(sriKomponenty | sriZmienne);
            });
        }
    }
}

TZuStorage::~TZuStorage() {
    // When the owner is destroyed first, it deletes this child after its guarded pointers have
    // been cleared, so m_owner is null here. The filter is removed only if the storage goes before
    // the window.
    if (m_owner) m_owner->removeEventFilter(this);
}

void TZuStorage::UstawObslugeBledow(std::function<void(std::exception_ptr)> obsluga) {
    ObslugaBledow() = std::move(obsluga);
}

void TZuStorage::SetAktywny(bool value) { m_aktywny = value; }

// Switching it on takes the owner's name at once; switching it off keeps the section as it is
// until SetSekcja changes it.
void TZuStorage::SetAutoSekcja(bool value) {
    m_autoSekcja = value;
    if (value) m_sekcja = m_owner ? m_owner->objectName() : QString();
}

// With the automatic section on, the argument is ignored and the owner's current name is taken.
void TZuStorage::SetSekcja(const QString& value) {
    if (m_autoSekcja)
        m_sekcja = m_owner ? m_owner->objectName() : QString();
    else
        m_sekcja = value;
}

// The owner may get its object name after this storage was constructed, so both whole passes read
// it again before opening the back end.
void TZuStorage::OdswiezSekcje() {
    if (m_autoSekcja) m_sekcja = m_owner ? m_owner->objectName() : QString();
}

std::uint16_t TZuStorage::GetSkalaFormy() const { return GlobalnaSkalaFormy.Skala(); }

void TZuStorage::SetSkalaFormy(std::uint16_t value) {
    if (!m_mainDataStorage) return;
    GlobalnaSkalaFormy.SetSkala(value);
}

int TZuStorage::SkalaFormy_Min() { return kSkalaFormyMin; }
int TZuStorage::SkalaFormy_Max() { return kSkalaFormyMax; }

// The override comes first, then the primary screen's logical density rounded to a whole number,
// and 96 when there is no screen.
int TZuStorage::GestoscEkranu() {
    if (g_gestoscEkranu > 0) return g_gestoscEkranu;
    if (QScreen* s = QGuiApplication::primaryScreen()) return static_cast<int>(std::lround(s->logicalDotsPerInch()));
    return 96;
}

void TZuStorage::UstawGestoscEkranu(int dpi) { g_gestoscEkranu = dpi; }

// A scale of 150 gives 1.5; with a density of 120 and PixelsPerInch of 96 it becomes 1.5 * 120 /
// 96 = 1.875. SetPixelsPerInch replaces zero and negative values, so the divisor is always
// positive.
double TZuStorage::SkalaFormyMn(bool uwzglednijDPIEkranu) const {
    double mn = SkalaFormy() / 100.0;
    if (uwzglednijDPIEkranu) mn = mn * GestoscEkranu() / m_pixelsPerInch;
    return mn;
}

// At a scale of 125 without the density, 10 gives 12.5 and becomes 12, while 14 gives 17.5 and
// becomes 18.
std::int32_t TZuStorage::SkalaFormy_Skaluj(std::int32_t wart, bool uwzglednijDPIEkranu) const {
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<std::int32_t>(std::nearbyint(SkalaFormyMn(uwzglednijDPIEkranu) * wart));
}

// The editor is bound to this storage even where no dialog opens; the result there is false, the
// same as for a cancelled edit.
bool TZuStorage::SkalaFormy_Edytuj() {
    TSkalaFormyEditForm editor(nullptr);
    editor.Ustaw(this);
    // Never a real modal window on the tests' platform.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    return editor.exec() == QDialog::Accepted;
}

void TZuStorage::DodajZmienna(const QString& nazwa, void* data, std::int32_t size, TUserItemType typ) {
    DodajZmienna(TUserItemStore{nazwa, data, size, typ});
}

// Invalid items are dropped without an error. Data is read or written at each later pass, so it
// must stay valid until the list is cleared or this storage is gone. A raw item of size 0 is
// accepted and gives an empty text.
void TZuStorage::DodajZmienna(const TUserItemStore& item) {
    if (item.Nazwa.isEmpty() || !item.Data || (item.Typ == tiRawData && item.Size < 0)) return;
    // Names are compared with case and the first registration wins; a second one does not replace
    // the pointer.
    for (const TUserItemStore& it : m_itemsUserStore)
        if (it.Nazwa == item.Nazwa) return;
    m_itemsUserStore.push_back(item);
}

// ---------------------------------------------------------------------------

bool TZuStorage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_owner) {
        // A spontaneous show comes from the window system, for example when a minimised window
        // returns, and must not load the settings over the user's current state.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            DoFormShow(event);
        } else if (event->type() == QEvent::Close && !m_wZamykaniu) {
            // The owner handles the close inside this call, so true is returned to stop a second
            // delivery. A close event raised meanwhile finds m_wZamykaniu set and takes the normal
            // path.
            DoFormCloseQuery(event);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TZuStorage::DoFormShow(QEvent*) {
    if (!m_aktywny || (m_tylkoPierwszeShow && m_byloShow)) return;
    // Set before the read, so that with TylkoPierwszeShow a read that failed is not tried again at
    // the next show.
    m_byloShow = true;
    try {
        CzytajWszystko(sriKomponenty | sriZmienne);
    } catch (...) {
        // The window's own show handling still runs (the filter lets the
        // event through); the error goes to the program's display.
        if (ObslugaBledow())
            ObslugaBledow()(std::current_exception());
        else
            throw;
    }
}

void TZuStorage::DoFormCloseQuery(QEvent* event) {
    // The window's own close handling decides first; it runs here, inside
    // the filter, so that its verdict is known before anything is written.
    m_wZamykaniu = true;
    // event() is protected in QWidget but public in QObject, hence the base pointer. The direct
    // call also bypasses the event filters, so this event does not come back here.
    QObject* owner = m_owner;
    owner->event(event);
    m_wZamykaniu = false;
    // Dialogs are left out because their finished handler already writes; otherwise one close
    // could save twice.
    if (event->isAccepted() && m_aktywny && !qobject_cast<QDialog*>(owner)) ZapiszWszystko(sriKomponenty | sriZmienne);
}

// ---------------------------------------------------------------------------

void TZuStorage::ZapiszWszystko(TSaveReadItemSet aSave) {
    // The hook runs before the name and section are settled, so changes it makes still count for
    // this pass. The closing hook below runs even if Otworz fails.
    if (BeforeZapiszWsz) BeforeZapiszWsz(this);
    UstawNazwePlikuAuto();
    OdswiezSekcje();
    std::unique_ptr<TUchwyt> u;
    if (Otworz(m_nazwaPliku, u, true)) {
        if (aSave & sriZmienne) ZapiszZmienneDo(u.get());
        if (aSave & sriKomponenty) {
            // One flag is enough to write all the placement values together; which of them are
            // used again is decided when reading.
            if (m_zachowajPozFormy || m_zachowajSizeFormy || m_zachowajSkaleFormy) ZapiszPozycje(u.get());
            ZapiszWlasciwosci(u.get());
        }
        Zamknij(u, true);
    }
    if (AfterZapiszWsz) AfterZapiszWsz(this);
}

void TZuStorage::CzytajWszystko(TSaveReadItemSet aRead) {
    if (BeforeCzytajWsz) BeforeCzytajWsz(this);
    UstawNazwePlikuAuto();
    OdswiezSekcje();
    std::unique_ptr<TUchwyt> u;
    if (Otworz(m_nazwaPliku, u, false)) {
        // TekstNaWlasciwosc can throw in the middle of a read. The destructor closes the handle on
        // that path too, and on the normal path before the hooks below are called.
        struct Closer {
            TZuStorage* s;
            std::unique_ptr<TUchwyt>& u;
            ~Closer() {
                if (u) s->Zamknij(u, false);
            }
        } closer{this, u};
        // Placement comes first because it may rescale and resize the window; listed properties
        // are set afterwards and so have the last word.
        if (aRead & sriKomponenty) {
            CzytajPozycje(u.get());
            CzytajWlasciwosci(u.get());
        }
        if (aRead & sriZmienne) CzytajZmienneZ(u.get());
    }
    // This runs even when nothing could be opened, so a handler that lays out the window by scale
    // is called although no scale is kept.
    if (!m_zachowajSkaleFormy && m_doAlwaysOnZmianaSkali && AfterZmianaSkali) AfterZmianaSkali(this);
    if (AfterCzytajWsz) AfterCzytajWsz(this);
}

void TZuStorage::ZapiszPozycje(TUchwyt* u) {
    QWidget* w = m_owner;
    // Only a top-level window has a placement of its own. UstawTyp stands last, so the back end is
    // not switched when there is nothing to write.
    if (!w || !w->isWindow() || !UstawTyp(u, tzFormPoz)) return;
    // The restored rectangle: a maximised or minimised window stores the
    // size it returns to.
    QRect r = w->normalGeometry();
    // normalGeometry can be an invalid rectangle, and the current one is stored then.
    if (!r.isValid()) r = w->geometry();
    const Qt::WindowStates st = w->windowState();
    // Qt can hold both flags at once; a window minimised from the maximised state is stored as 1,
    // because that test comes first.
    const int state = st.testFlag(Qt::WindowMinimized) ? 1 : st.testFlag(Qt::WindowMaximized) ? 2 : 0;
    ZapiszWartosc(u, QStringLiteral("Width"), QString::number(r.width()));
    ZapiszWartosc(u, QStringLiteral("Height"), QString::number(r.height()));
    ZapiszWartosc(u, QStringLiteral("Top"), QString::number(r.top()));
    ZapiszWartosc(u, QStringLiteral("Left"), QString::number(r.left()));
    ZapiszWartosc(u, QStringLiteral("State"), QString::number(state));
    ZapiszWartosc(u, QStringLiteral("SkalaFormy"), QString::number(GetSkalaFormy()));
}

void TZuStorage::CzytajPozycje(TUchwyt* u) {
    QWidget* w = m_owner;
    if (!(m_zachowajPozFormy || m_zachowajSizeFormy || m_zachowajSkaleFormy)) return;
    if (!w || !w->isWindow() || !UstawTyp(u, tzFormPoz)) return;
    // A value that is missing, unparsable or outside 32 bits gives df. Most callers pass the
    // current value, so such an entry changes nothing.
    auto czytaj = [&](const char* nazwa, long long df) {
        QString t;
        long long v = 0;
        if (CzytajWartosc(u, QLatin1String(nazwa), t) && ParsujInt32(t, v)) return v;
        return df;
    };

    if (m_zachowajSkaleFormy) {
        // The main storage sets the scale for the process, while any other one only fits its own
        // window to the scale already in force. This precedes the reading of geometry(), so the
        // defaults below are sizes after scaling.
        if (m_mainDataStorage)
            SetSkalaFormy(static_cast<std::uint16_t>(czytaj("SkalaFormy", GetSkalaFormy())));
        else
            GlobalnaSkalaFormy.SkalujOkno(w);
    }

    const bool sizeable = !w->windowFlags().testFlag(Qt::FramelessWindowHint) &&
                          !w->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint) &&
                          w->minimumSize() != w->maximumSize();
    QRect g = w->geometry();
    if (m_zachowajSizeFormy || sizeable) {
        g.setWidth(static_cast<int>(czytaj("Width", g.width())));
        g.setHeight(static_cast<int>(czytaj("Height", g.height())));
        w->resize(g.size());
        // resize() keeps to the window's minimum and maximum, so the size really obtained is taken
        // back for the screen check and for setGeometry.
        g.setSize(w->size());
    }
    if (m_zachowajPozFormy) {
        int top = static_cast<int>(czytaj("Top", g.top()));
        int left = static_cast<int>(czytaj("Left", g.left()));
        if (m_przesunOknoJesliZaEkranem) {
            QRect d;
            // The union is the bounding rectangle of all screens, so negative coordinates on a
            // screen left of the primary one count as visible.
            for (QScreen* s : QGuiApplication::screens()) d = d.united(s->geometry());
            // Right and bottom exclusive, as the desktop's rectangle has them.
            const int dRight = d.left() + d.width();
            const int dBottom = d.top() + d.height();
            // Each coordinate is corrected separately and only when the window lies wholly
            // outside. With a desktop 1920 wide from 0 and a window 300 wide, left = -300 becomes
            // 0, but -299 still shows one column and stays.
            if (d.top() >= top + g.height() || top >= dBottom) top = 0;
            if (!(d.left() < left + g.width() && left < dRight)) left = 0;
        }
        // The normal rectangle is set before the state, so that a window then maximised has it to
        // return to.
        w->setGeometry(left, top, g.width(), g.height());
        // The default -1 matches no state, so a missing or unknown entry leaves the window as it
        // is. Otherwise only the minimised and maximised bits are replaced and the rest, such as
        // full screen, are kept.
        const long long state = czytaj("State", -1);
        if (state == 0 || state == 1 || state == 2) {
            Qt::WindowStates st = w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
            if (state == 1)
                st |= Qt::WindowMinimized;
            else if (state == 2)
                st |= Qt::WindowMaximized;
            w->setWindowState(st);
        }
    }
}

void TZuStorage::ZapiszWlasciwosci(TUchwyt* u) {
    if (!m_owner || !UstawTyp(u, tzKomponenty)) return;
    for (const QString& linia : m_wlasciwosci) {
        QString komp, wl;
        // Lines without a proper name, and below those whose component or property is not found,
        // are passed over silently, so one stale line does not stop the others.
        if (!RozdzielNazwe(linia, komp, wl)) continue;
        QObject* obj = ZnajdzKomponent(m_owner, komp);
        QMetaProperty prop;
        if (!obj || !ZnajdzWlasciwosc(obj, wl, prop)) continue;
        QString tekst;
        if (!WlasciwoscNaTekst(obj, prop, tekst)) continue;
        // The key uses the real spelling: the line "toolbar1.VISIBLE" is stored as
        // "ToolBar1.visible" for an object named ToolBar1.
        ZapiszWartosc(u, obj->objectName() + QLatin1Char('.') + QString::fromLatin1(prop.name()), tekst);
    }
}

void TZuStorage::CzytajWlasciwosci(TUchwyt* u) {
    if (!m_owner || !UstawTyp(u, tzKomponenty)) return;
    for (const QString& linia : m_wlasciwosci) {
        QString tekst;
        // A line with no stored value leaves its property unchanged.
        if (!CzytajWartosc(u, linia, tekst)) continue;
        QString komp, wl;
        if (!RozdzielNazwe(linia, komp, wl)) continue;
        QObject* obj = ZnajdzKomponent(m_owner, komp);
        QMetaProperty prop;
        if (!obj || !ZnajdzWlasciwosc(obj, wl, prop)) continue;
        // An Error thrown here ends the whole read: later lines and the user variables are not
        // read, while properties already set keep their new values.
        TekstNaWlasciwosc(obj, prop, tekst);
    }
}

void TZuStorage::ZapiszZmienneDo(TUchwyt* u) {
    if (!UstawTyp(u, tzUserData)) return;
    static const char hex[] = "0123456789ABCDEF";
    for (const TUserItemStore& it : m_itemsUserStore) {
        QString tekst;
        if (it.Typ == tiString) {
            // For a string item Data must point to a live QString; Size is not used.
            tekst = *static_cast<const QString*>(it.Data);
        } else {
            const auto* bytes = static_cast<const unsigned char*>(it.Data);
            tekst.reserve(it.Size * 2);
            for (std::int32_t i = 0; i < it.Size; ++i) {
                // Each byte becomes two digits, high half first, in memory order: the byte 0x3F
                // gives "3F", and a little-endian 32-bit 1 gives "01000000".
                tekst += QLatin1Char(hex[bytes[i] >> 4]);
                tekst += QLatin1Char(hex[bytes[i] & 0x0F]);
            }
        }
        ZapiszWartosc(u, it.Nazwa, tekst);
    }
    // Called while the handle is still set to the user data, after the registered variables have
    // been written.
    ZdarzeniaZmiennych(u, true);
}

void TZuStorage::CzytajZmienneZ(TUchwyt* u) {
    if (!UstawTyp(u, tzUserData)) return;
    // Gives 0 to 15, or -1 for any other character. Lower case is accepted although the writer
    // uses upper case.
    auto nibble = [](QChar c) {
        const char16_t ch = c.unicode();
        if (ch >= u'0' && ch <= u'9') return ch - u'0';
        if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
        if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
        return -1;
    };
    for (const TUserItemStore& it : m_itemsUserStore) {
        QString tekst;
        if (!CzytajWartosc(u, it.Nazwa, tekst)) continue;
        if (it.Typ == tiString) {
            *static_cast<QString*>(it.Data) = tekst;
            continue;
        }
        if (static_cast<long long>(it.Size) > 2LL * tekst.size()) continue;
        auto* bytes = static_cast<unsigned char*>(it.Data);
        qsizetype pos = 0;
        for (std::int32_t i = 0; i < it.Size; ++i) {
            // A text that runs out ends the decoding: "0A1" for two bytes sets the first to 10 and
            // leaves the second as it was.
            if (tekst.size() - pos < 2) break;
            const int hi = nibble(tekst.at(pos));
            const int lo = nibble(tekst.at(pos + 1));
            // A pair that is not hexadecimal ends the decoding; the bytes
            // from there on keep their contents.
            if (hi < 0 || lo < 0) break;
            bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
            pos += 2;
        }
    }
    ZdarzeniaZmiennych(u, false);
}

} // namespace velmora
