\name{CandleCode}
\alias{CandleCode}
\alias{CandleWeight}
\title{Candle code and candle weight of every bar}
\description{
\code{CandleCode} encodes the shape of every bar as a whole number from 0 to
127: direction and body size in bits 4 to 6 (long black 0 up to long white 7,
the two doji rows at 3 and 4), the upper shadow's size in bits 2 and 3, the
inverted lower shadow's size in bits 0 and 1. \code{CandleWeight} turns the
same classes into a signed weight, a multiple of 4 from -124 to 124 and never
0: positive for white (rising) bars, negative for black ones, dojis by their
longer shadow. Each body and shadow is sized against thresholds that adapt to
the 55 bars ending at the bar.
}
\usage{
CandleCode(x, high = NULL, low = NULL, close = NULL)
CandleWeight(x, high = NULL, low = NULL, close = NULL)
}
\arguments{
  \item{x}{an OHLC \code{xts} series, matrix or data frame whose open, high,
    low and close columns are found by name, in any case, as quantmod's
    \code{Op}, \code{Hi}, \code{Lo} and \code{Cl} find them; or, with the
    other three arguments, a numeric vector of opening prices.}
  \item{high, low, close}{numeric vectors of high, low and closing prices, as
    long as \code{x}.}
}
\details{
Bars run oldest first; a data frame whose time column (a Date or POSIXct, or a
column named date, time, datetime or timestamp) goes back in time is refused.
Prices are used in single precision, as the Teskorin library reads them, and
the results equal the library's bit for bit.
}
\value{
A numeric vector with \code{NA} for the first 55 bars and for every bar whose
55-bar window holds a missing or infinite price; an \code{xts} on the same
index when \code{x} is one.
}
\seealso{\code{\link{candles}} for both at once.}
\examples{
bars <- read.csv(system.file("extdata", "daily-bars.csv", package = "teskorin"))
tail(CandleCode(bars))
tail(CandleWeight(bars$Open, bars$High, bars$Low, bars$Close))
}
