# Quorv::Umbrix::Tallo: the kernel statistics as a tree of self-updating hashes.
package Quorv::Umbrix::Tallo;

use strict;
use warnings;
use XSLoader;

our $VERSION = '1.00';

XSLoader::load('Quorv::Umbrix::Tallo', $VERSION);

1;
